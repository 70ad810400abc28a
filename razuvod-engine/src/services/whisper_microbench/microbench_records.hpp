#pragma once

// The records of the speech-model micro-benchmark: the synthetic model's sizes, the measured
// device, one device's result and the device-level errors.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "ggml/backend.hpp"
#include "ggml/device_type.hpp"
#include "ggml_util/microbench.hpp"

namespace razuvod::engine {

// The sizes of the synthetic encoder.
struct WhisperMicrobenchProfile {
    std::string name;
    std::int32_t d_model = 0;
    std::int32_t n_ff = 0;
    std::int32_t n_layers = 0;
    std::int32_t seq_len = 0;

    // A Whisper-small-sized encoder.
    static WhisperMicrobenchProfile small_like();

    bool operator==(const WhisperMicrobenchProfile&) const = default;
};

// WhisperMicrobenchProfile { name: "whisper-small-like", d_model: 768, ... }
std::string to_debug_string(const WhisperMicrobenchProfile& profile);

struct WhisperMicrobenchDevice {
    std::string name;
    std::optional<std::string> device_id;
    std::uint64_t ggml_device_index = 0;
    ggml::GGMLDeviceType device_type = ggml::GGMLDeviceType::Cpu;
    ggml::Backend backend = ggml::Backend::Cpu;

    bool operator==(const WhisperMicrobenchDevice&) const = default;
};

struct WhisperMicrobenchDeviceResult {
    WhisperMicrobenchDevice device;
    WhisperMicrobenchProfile profile;
    // Why the device has no measurement; none on success.
    std::optional<std::string> error;
    std::uint64_t elapsed_ms = 0;
    float frames_per_sec = 0.0f;
    // One encoder frame is 20 ms of audio.
    float audio_equiv_sec_per_sec = 0.0f;
    // Estimated real-time factor; +infinity without a usable measurement.
    float rtf_est = 0.0f;

    static WhisperMicrobenchDeviceResult measured(WhisperMicrobenchDevice device,
                                                  WhisperMicrobenchProfile profile,
                                                  float frames_per_sec, std::uint64_t elapsed_ms);
    static WhisperMicrobenchDeviceResult failed(WhisperMicrobenchDevice device,
                                                WhisperMicrobenchProfile profile,
                                                std::string error);
};

// Why one device has no measurement.
using WhisperMicrobenchError = MicrobenchError;

inline constexpr std::string_view MICROBENCH_CANCELLED_TEXT =
    "実処理が開始されたため Whisper ベンチを中断しました";

}  // namespace razuvod::engine
