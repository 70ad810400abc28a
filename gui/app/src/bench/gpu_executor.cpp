/*
 * Translates the choice of library to and from its JSON name and registers its type for the
 * front-end. Writing, reading and the type description share one list of names, so they cannot
 * drift apart.
 */
#include "bench/gpu_executor.hpp"

#include "bench/unit_enum_form.hpp"
#include "error_stack/result.hpp"
#include "ggml/unit_enum.hpp"

namespace razuvod::app::bench {
namespace {

// Kept in enumerator order, because the value is used as an index when writing and the index
// becomes the value when reading: "WhisperCpp" is 1 both ways.
constexpr std::array<std::string_view, 2> EXECUTOR_NAMES = {"LLamaCpp", "WhisperCpp"};
constexpr std::array<std::string_view, 2> EXECUTOR_DOCS = {" llama.cpp（LLM）",
                                                           " whisper.cpp（Whisper）"};
constexpr UnitEnumForm EXECUTOR_FORM{
    .name = "GGMLGpuExecutor",
    .module_path = "razuvod_lib::system",
    .docs = " GPUデバイスを選ぶ対象のライブラリです。",
    .names = EXECUTOR_NAMES,
    .value_docs = EXECUTOR_DOCS,
};

}  // namespace

void write_json(json::Writer& writer, GGMLGpuExecutor executor) {
    write_unit_enum(writer, EXECUTOR_FORM, executor);
}

json::ReadResult<GGMLGpuExecutor> read_json(const json::Tree& value, json::As<GGMLGpuExecutor>) {
    const std::size_t index = RZ_TRY(ggml::detail::read_unit_variant(value, EXECUTOR_NAMES));
    return static_cast<GGMLGpuExecutor>(index);
}

json::TypeDescription type_definition(json::TypeCatalogue& catalogue, json::As<GGMLGpuExecutor>) {
    return unit_enum_type_definition<EXECUTOR_FORM>(catalogue);
}

}  // namespace razuvod::app::bench
