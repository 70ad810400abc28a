/*
 * Connects the device listing and benchmark readers that the rest of the module asks for to the
 * engine's own functions, and decides whether a benchmark result belongs to a listed device. The
 * table of callables is built on the first call of engine() and shared by later calls. It holds
 * functions, not answers, so each use asks the engine afresh.
 */
#include "bench/bench_sources.hpp"

#include "ggml_util/device_selection.hpp"
#include "llm/provider/llama_cpp/microbench/microbench.hpp"
#include "services/whisper_microbench/whisper_microbench.hpp"

namespace razuvod::app::bench {

const BenchSources& BenchSources::engine() {
    static const BenchSources SOURCES{
        .list_devices =
            [](GGMLGpuExecutor executor) {
                // The engine's listing takes a flag instead of the executor: true for WhisperCpp,
                // false for LLamaCpp.
                return engine::list_available_backends(executor == GGMLGpuExecutor::WhisperCpp);
            },
        .llm = {.state_receiver = engine::llm::microbench_state_receiver,
                .is_running = engine::llm::is_microbench_running,
                .fatal_error = engine::llm::get_microbench_fatal_error,
                .cached_results = engine::llm::get_cached_microbench_results},
        .whisper = {.state_receiver = engine::whisper_microbench_state_receiver,
                    .is_running = engine::is_whisper_microbench_running,
                    .fatal_error = engine::get_whisper_microbench_fatal_error,
                    .cached_results = engine::get_cached_whisper_microbench_results},
    };
    return SOURCES;
}

// A result names its device by its place in ggml's device list.
bool measured_on(const engine::llm::LlmMicrobenchDeviceResult& result,
                 const engine::GGMLDeviceInfo& device) {
    // The device name is not compared, so two identical cards are told apart by their index.
    return result.backend == device.backend &&
           result.ggml_device_index == device.ggml_device_index &&
           result.device_type == device.device_type;
}

bool measured_on(const engine::WhisperMicrobenchDeviceResult& result,
                 const engine::GGMLDeviceInfo& device) {
    return result.device.backend == device.backend &&
           result.device.ggml_device_index == device.ggml_device_index &&
           result.device.device_type == device.device_type;
}

}  // namespace razuvod::app::bench
