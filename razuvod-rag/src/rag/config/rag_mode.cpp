#include "rag/config/rag_mode.hpp"

#include "error_stack/result.hpp"
#include "json/unit_enum_form.hpp"
#include "rag/config/module_paths.hpp"

namespace razuvod::rag {
namespace {

constexpr json::UnitVariant MODES[] = {
    {"VectorOnly", " ベクトル検索のみ（全文検索ストアは使わない）"},
    {"Hybrid", " ベクトル検索と全文検索を RRF で融合する"},
};

constexpr json::UnitEnumForm MODE_FORM = {.name = "RagMode",
                                          .module_path = RAG_CONFIG_MODULE,
                                          .docs = " パイプラインの動作モード",
                                          .variants = MODES,
                                          .names = json::RenameRule::CamelCase};

}  // namespace

void write_json(json::Writer& writer, RagMode mode) {
    json::write_unit_variant(writer, MODE_FORM, static_cast<std::size_t>(mode));
}

json::ReadResult<RagMode> read_json(const json::Tree& value, json::As<RagMode>) {
    return static_cast<RagMode>(RZ_TRY(json::read_unit_variant(value, MODE_FORM)));
}

void write_debug(std::string& out, RagMode mode) {
    out += MODES[static_cast<std::size_t>(mode)].name;
}

json::TypeDescription type_definition(json::TypeCatalogue& catalogue, json::As<RagMode>) {
    return json::unit_enum_type_definition<MODE_FORM>(catalogue);
}

}  // namespace razuvod::rag
