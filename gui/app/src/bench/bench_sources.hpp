#pragma once

// What the resolver, the summaries and the start-up reporters read of the engine: the devices
// each library can use and, per micro-benchmark, its published state, whether it runs, its
// fatal error and its cached per-device results. The engine's own by default; tests give fakes.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "bench/gpu_executor.hpp"
#include "ggml_util/ggml_device_info.hpp"
#include "ggml_util/microbench.hpp"
#include "llm/provider/llama_cpp/microbench/microbench_records.hpp"
#include "runtime/watch.hpp"
#include "services/whisper_microbench/microbench_records.hpp"

namespace razuvod::app::bench {

template <class DeviceResult>
struct BenchSource {
    std::function<rt::WatchReceiver<engine::BenchWatchState>()> state_receiver;
    std::function<bool()> is_running;
    std::function<std::optional<std::string>()> fatal_error;
    std::function<std::vector<DeviceResult>()> cached_results;
};

using LlmBenchSource = BenchSource<engine::llm::LlmMicrobenchDeviceResult>;
using WhisperBenchSource = BenchSource<engine::WhisperMicrobenchDeviceResult>;

struct BenchSources {
    // The devices the library can use, in listing order (the resolver orders them).
    std::function<std::vector<engine::GGMLDeviceInfo>(GGMLGpuExecutor)> list_devices;
    LlmBenchSource llm;
    WhisperBenchSource whisper;

    // The engine's device listing and micro-benchmarks.
    static const BenchSources& engine();
};

// Whether a result was measured on `device`: same backend, device index and device type.
bool measured_on(const engine::llm::LlmMicrobenchDeviceResult& result,
                 const engine::GGMLDeviceInfo& device);
bool measured_on(const engine::WhisperMicrobenchDeviceResult& result,
                 const engine::GGMLDeviceInfo& device);

// The first result measured on `device`, or null.
template <class DeviceResult>
const DeviceResult* result_for(const std::vector<DeviceResult>& results,
                               const engine::GGMLDeviceInfo& device) {
    for (const DeviceResult& result : results) {
        if (measured_on(result, device)) {
            return &result;
        }
    }
    return nullptr;
}

}  // namespace razuvod::app::bench
