#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "error_stack/result.hpp"
#include "ggml_util/ggml_device_info.hpp"
#include "llm/process/bare.hpp"
#include "llm/provider/llama_cpp/llama_cpp_parameter.hpp"

namespace razuvod::engine::llm {

// One model to load: its files, device, family and cache precision. Sent to the worker in the
// initialisation request and handed to the provider there.
struct LlamaCppConfig {
    // The GGUF model file.
    std::filesystem::path model_path;
    // The multimodal projector of a vision-capable model.
    std::optional<std::filesystem::path> mmproj_path;
    // The device the user chose; absent, the provider picks one.
    std::optional<GGMLDeviceInfo> gpu_device;
    LlamaCppParameter parameter = LlamaCppParameter::User;
    // Absent: the family's default.
    std::optional<KvCacheType> kv_cache_type_k;
    std::optional<KvCacheType> kv_cache_type_v;

    KvCacheType cache_type_k() const {
        return kv_cache_type_k.value_or(default_kv_cache_type(parameter));
    }
    KvCacheType cache_type_v() const {
        return kv_cache_type_v.value_or(default_kv_cache_type(parameter));
    }

    // The fields in order. A path that is not UTF-8 fails ("path contains invalid UTF-8
    // characters") rather than reach the worker damaged.
    Result<void> encode(process::bare::Writer& writer) const;
    static Result<LlamaCppConfig> decode(process::bare::Reader& reader);

    friend bool operator==(const LlamaCppConfig&, const LlamaCppConfig&) = default;
};

// LlamaCppConfig { model_path: "model.gguf", mmproj_path: None, gpu_device: Some(…),
// parameter: Qwen3_5_4B, kv_cache_type_k: Some(Q8_0), kv_cache_type_v: None }. The paths show
// their file names only, never the folders.
void write_debug(std::string& out, const LlamaCppConfig& config);

}  // namespace razuvod::engine::llm
