#pragma once

// What the micro-benchmarks (speech model and LLM) share: the devices they measure, why a
// measurement failed, their published state, and the outcome a run's fatal-error text stands
// for.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ggml_util/ggml_device_info.hpp"

namespace razuvod::engine {

// The published state of a micro-benchmark.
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

// The discrete and integrated GPUs of ggml's device list, in list order: `same_name_index`
// counts the earlier kept devices with the same description and back end, `device_index` is the
// position in this list.
std::vector<GGMLDeviceInfo> microbench_gpu_devices();

// Why a micro-benchmark's measurement on one device failed. Our locks cannot be left unusable by
// a failure, so there is no kind for a poisoned lock.
struct MicrobenchError {
    enum class Kind : std::uint8_t {
        DeviceInitFailed,
        BufferTypeMissing,
        InitFailed,
        NewTensorFailed,  // detail: "x" or "weights"
        MulMatFailed,
        NewGraphFailed,
        GallocrNewFailed,
        GallocrAllocFailed,
        ComputeFailed,  // detail: "warmup" or "compute"; status and status_text
        Cancelled,
    };

    Kind kind;
    std::string detail{};
    int status = 0;
    std::string status_text{};

    // The display text ("ggml_mul_mat failed", "warmup compute failed (-1): ...", ...).
    std::string text() const;
};

// ggml's text for a status code, or the number itself when ggml has none.
std::string ggml_status_text(int status);

}  // namespace razuvod::engine
