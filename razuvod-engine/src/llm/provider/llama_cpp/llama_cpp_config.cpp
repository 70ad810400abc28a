/*
 * Turns a model configuration into the worker's wire form and back, and renders it as text for
 * logs. Encoding and decoding walk the fields in the same order, so the two must change together.
 * An optional field is a presence flag, followed by its value only when the flag is set. The first
 * write or read that fails ends the walk and hands its error to the caller.
 */
#include "llm/provider/llama_cpp/llama_cpp_config.hpp"

#include "json/debug_text.hpp"
#include "llm/process/device_forms.hpp"

namespace razuvod::engine::llm {
namespace {

namespace bare = process::bare;

void encode_cache_type(bare::Writer& writer, std::optional<KvCacheType> type) {
    writer.present(type.has_value());
    if (type) {
        writer.uint(static_cast<std::uint64_t>(*type));
    }
}

Result<std::optional<KvCacheType>> decode_cache_type(bare::Reader& reader) {
    if (!RZ_TRY(reader.present())) {
        return std::nullopt;
    }
    // The cast itself checks nothing. The count passed to the reader is the bound for the numbers
    // 0 to 2, so it must grow with the enum.
    return static_cast<KvCacheType>(RZ_TRY(reader.variant(KV_CACHE_TYPE_COUNT)));
}

// "model.gguf": the file name alone, so no folder (and no user name in it) reaches a log;
// None for a path without one.
void write_file_name(std::string& out, const std::filesystem::path& path) {
    if (!path.has_filename()) {
        out += "None";
        return;
    }
    // native() is the platform's own string type, wide on Windows, so the name is not narrowed on
    // the way.
    json::append_debug_string(out, path.filename().native());
}

// Writes None or the value inside Some(…): a cache type of Q8_0 gives Some(Q8_0).
template <class T, class Write>
void write_debug_optional(std::string& out, const std::optional<T>& value, Write write) {
    if (!value) {
        out += "None";
        return;
    }
    out += "Some(";
    write(out, *value);
    out += ')';
}

}  // namespace

Result<void> LlamaCppConfig::encode(bare::Writer& writer) const {
    RZ_TRY(writer.path(model_path));
    writer.present(mmproj_path.has_value());
    if (mmproj_path) {
        RZ_TRY(writer.path(*mmproj_path));
    }
    writer.present(gpu_device.has_value());
    if (gpu_device) {
        process::encode(writer, *gpu_device);
    }
    // The family travels as its enum number, Qwen3_5_4B as 10, so both sides must agree on the
    // numbering.
    writer.uint(static_cast<std::uint64_t>(parameter));
    encode_cache_type(writer, kv_cache_type_k);
    encode_cache_type(writer, kv_cache_type_v);
    return {};
}

Result<LlamaCppConfig> LlamaCppConfig::decode(bare::Reader& reader) {
    LlamaCppConfig config;
    config.model_path = RZ_TRY(reader.path());
    if (RZ_TRY(reader.present())) {
        config.mmproj_path = RZ_TRY(reader.path());
    }
    if (RZ_TRY(reader.present())) {
        config.gpu_device = RZ_TRY(process::decode_device_info(reader));
    }
    config.parameter =
        static_cast<LlamaCppParameter>(RZ_TRY(reader.variant(LLAMA_CPP_PARAMETER_COUNT)));
    config.kv_cache_type_k = RZ_TRY(decode_cache_type(reader));
    config.kv_cache_type_v = RZ_TRY(decode_cache_type(reader));
    return config;
}

void write_debug(std::string& out, const LlamaCppConfig& config) {
    const auto cache_type = [](std::string& text, KvCacheType type) {
        text += kv_cache_type_name(type);
    };
    out += "LlamaCppConfig { model_path: ";
    write_file_name(out, config.model_path);
    out += ", mmproj_path: ";
    write_debug_optional(out, config.mmproj_path, write_file_name);
    out += ", gpu_device: ";
    // A lambda, because write_debug is overloaded: the call inside picks the device version by its
    // argument type, which the bare name passed as Write could not do.
    write_debug_optional(
        out, config.gpu_device,
        [](std::string& text, const GGMLDeviceInfo& device) { write_debug(text, device); });
    out += ", parameter: ";
    out += family_name(config.parameter);
    out += ", kv_cache_type_k: ";
    write_debug_optional(out, config.kv_cache_type_k, cache_type);
    out += ", kv_cache_type_v: ";
    write_debug_optional(out, config.kv_cache_type_v, cache_type);
    out += " }";
}

}  // namespace razuvod::engine::llm
