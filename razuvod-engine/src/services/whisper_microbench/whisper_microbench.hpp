#pragma once

// The speech-model micro-benchmark: once per process it times a Whisper-small-sized encoder on
// every GPU that ggml offers, publishes its progress and keeps the results. It gives way as soon
// as real work asks for the GPU.
//
// The engine starts it with its other micro-benchmarks, for example:
//     starters.whisper = [] { return start_whisper_microbench().value_or(rt::JoinHandle<void>{});
//     };

#include <atomic>
#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ggml_util/ggml_device_info.hpp"
#include "runtime/join_handle.hpp"
#include "runtime/watch.hpp"
#include "services/whisper_microbench/bench_on_device.hpp"
#include "services/whisper_microbench/microbench_records.hpp"

namespace razuvod::engine {

inline constexpr std::chrono::milliseconds WHISPER_MICROBENCH_BUDGET{1000};

// True from a successful start until the run has published its final state.
inline std::atomic<bool> WHISPER_BENCH_RUNNING{false};

// Schedules the run on the blocking pool and returns its task; nothing when the benchmark was
// already started in this process.
std::optional<rt::JoinHandle<void>> start_whisper_microbench();

bool is_whisper_microbench_running();
// A new receiver of the benchmark's state.
rt::WatchReceiver<BenchWatchState> whisper_microbench_state_receiver();
// The cancellation or failure text of the run, if any.
std::optional<std::string> get_whisper_microbench_fatal_error();
// The results of the last run; empty until it ends.
std::vector<WhisperMicrobenchDeviceResult> get_cached_whisper_microbench_results();

// Measures every discrete and integrated GPU of ggml, in list order.
std::vector<WhisperMicrobenchDeviceResult> run_all_devices_whisper_microbench();

using WhisperMicrobenchMeasure =
    std::function<std::expected<WhisperMicrobenchMeasurement, WhisperMicrobenchError>(
        const GGMLDeviceInfo&, const WhisperMicrobenchProfile&, std::chrono::milliseconds)>;

// Measures `devices` in order with `measure`: a device error becomes that device's result; a
// cancellation (real work asked for the GPU, before a device or during its measurement) stores
// the cancellation text as the fatal error and gives it to this and every later device.
std::vector<WhisperMicrobenchDeviceResult> measure_whisper_microbench_devices(
    std::span<const GGMLDeviceInfo> devices, const WhisperMicrobenchMeasure& measure);

// The scheduled job: runs `run` (capturing an escaping failure as the fatal error), caches the
// results, logs the summary, publishes the finished state and clears WHISPER_BENCH_RUNNING.
void run_whisper_microbench_job(
    const std::function<std::vector<WhisperMicrobenchDeviceResult>()>& run);

}  // namespace razuvod::engine
