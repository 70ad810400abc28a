#pragma once

// The records of the LLM micro-benchmark: the synthetic model sizes, the two modes, and one
// profile's and one device's results.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ggml/backend.hpp"
#include "ggml/device_type.hpp"

namespace razuvod::engine::llm {

// The sizes of one transformer layer of a synthetic model.
struct MicrobenchProfile {
    std::string name;
    std::int32_t n_embd = 0;
    std::int32_t n_ff = 0;
    std::int32_t n_layers = 0;

    // "0.2B": 1024, 2816, 12 layers.
    static MicrobenchProfile p0();
    // "1B": 2048, 5632, 20 layers.
    static MicrobenchProfile p1();

    bool operator==(const MicrobenchProfile&) const = default;
};

// Prompt-sized batches or single tokens.
enum class MicrobenchMode : std::uint8_t { Prefill = 0, Decode = 1 };

// "Prefill" or "Decode".
std::string_view mode_name(MicrobenchMode mode);
// Tokens one pass processes: 128 in Prefill, 1 in Decode.
std::int64_t tokens_per_pass(MicrobenchMode mode);

struct LlmMicrobenchProfileResult {
    MicrobenchProfile profile;
    // Wall time of the whole profile run.
    std::uint64_t elapsed_ms = 0;
    float prefill_tps = 0.0f;
    float decode_tps = 0.0f;
    // min(prefill / 80, decode / 8): 1.0 is 80 prompt and 8 generated tokens per second.
    float score = 0.0f;

    // The profile with zeros elsewhere, for a profile that did not finish.
    static LlmMicrobenchProfileResult placeholder(MicrobenchProfile profile);

    bool operator==(const LlmMicrobenchProfileResult&) const = default;
};

// A measured rate as the score counts it: one that is not a positive finite number is 0.
float clean_rate(float tps);
// min(clean prefill / 80, clean decode / 8).
float combined_score(float prefill_tps, float decode_tps);

struct LlmMicrobenchDeviceResult {
    // The ggml device description.
    std::string device;
    std::optional<std::string> device_id;
    std::size_t ggml_device_index = 0;
    ggml::GGMLDeviceType device_type = ggml::GGMLDeviceType::Cpu;
    ggml::Backend backend = ggml::Backend::Cpu;
    // A placeholder when p0 did not finish.
    LlmMicrobenchProfileResult p0;
    // Absent when p1 was not run or did not finish.
    std::optional<LlmMicrobenchProfileResult> p1;
    // Why the device's run ended early: the error's text or the cancellation text.
    std::optional<std::string> error;

    bool operator==(const LlmMicrobenchDeviceResult&) const = default;
};

inline constexpr std::string_view LLM_MICROBENCH_CANCELLED_TEXT =
    "実処理が開始されたため LLM ベンチを中断しました";

}  // namespace razuvod::engine::llm
