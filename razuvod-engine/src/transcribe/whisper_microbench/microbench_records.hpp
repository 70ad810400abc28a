#pragma once

// The records of the speech-model micro-benchmark: the synthetic model's sizes, the measured
// device, one device's result, the device-level errors and the benchmark's published state.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "ggml/backend.hpp"
#include "ggml/device_type.hpp"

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
struct WhisperMicrobenchError {
    enum class Kind : std::uint8_t {
        DeviceInitFailed,
        NoDefaultBufferType,
        ContextInitFailed,
        TensorFailed,  // detail: the tensor's name
        MulMatFailed,
        GraphFailed,
        AllocatorFailed,
        GraphAllocFailed,
        ComputeFailed,  // detail: the phase; status and status_text
        Cancelled,
    };

    Kind kind;
    std::string detail{};
    int status = 0;
    std::string status_text{};

    // The display text ("ggml_mul_mat failed", "warmup compute failed (-1): failed", ...).
    std::string text() const;
};

inline constexpr std::string_view MICROBENCH_CANCELLED_TEXT =
    "実処理が開始されたため Whisper ベンチを中断しました";

// ggml's text for a status code, or the number itself when ggml has none.
std::string ggml_status_text(int status);

// The published state of the benchmark.
struct BenchWatchState {
    enum class Phase : std::uint8_t { NotStarted, Running, Finished };
    // 0: completed, 1: cancelled, 2: failed.
    enum class Outcome : std::uint8_t { Completed = 0, Cancelled = 1, Failed = 2 };

    Phase phase = Phase::NotStarted;
    // Set when finished.
    std::optional<std::string> fatal_error{};
    Outcome outcome = Outcome::Completed;

    bool operator==(const BenchWatchState&) const = default;
};

// The outcome a fatal error text stands for: none completed; a cancellation text ("中断", or
// "cancel" in any case) cancelled; anything else failed.
BenchWatchState::Outcome outcome_of(const std::optional<std::string>& fatal_error);

}  // namespace razuvod::engine
