#pragma once

#include <chrono>
#include <cstdint>
#include <expected>

#include "ggml_util/ggml_device_info.hpp"
#include "services/whisper_microbench/microbench_records.hpp"

namespace razuvod::engine {

struct WhisperMicrobenchMeasurement {
    float frames_per_sec = 0.0f;
    std::uint64_t elapsed_ms = 0;
};

// Times the synthetic encoder's matrix products on one device for about `budget` after at most
// two warm-up runs, inside a GPU work section that does not ask for real-work priority. Stops
// with Cancelled as soon as real work has asked for the GPU. A budget under 50 ms measures
// nothing.
std::expected<WhisperMicrobenchMeasurement, WhisperMicrobenchError> bench_small_like_on_device(
    const GGMLDeviceInfo& device, const WhisperMicrobenchProfile& profile,
    std::chrono::milliseconds budget);

}  // namespace razuvod::engine
