#pragma once

// The LLM micro-benchmark: once per process it times one transformer layer of two synthetic
// model sizes (p0 "0.2B", then p1 "1B" when p0 scores at least 1.0) on every GPU that ggml
// offers, publishes its progress and keeps the results. It gives way as soon as real work asks
// for the GPU.
//
// The engine starts it with its other micro-benchmarks:
//     starters.llm = [] { return llm::start_microbench().value_or(rt::JoinHandle<void>{}); };

#include <atomic>
#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ggml_util/ggml_device_info.hpp"
#include "ggml_util/microbench.hpp"
#include "llm/provider/llama_cpp/microbench/bench_mode.hpp"
#include "llm/provider/llama_cpp/microbench/microbench_records.hpp"
#include "runtime/join_handle.hpp"
#include "runtime/watch.hpp"

namespace razuvod::engine::llm {

inline constexpr std::chrono::milliseconds MICROBENCH_BUDGET_P0{1500};
inline constexpr std::chrono::milliseconds MICROBENCH_BUDGET_P1{2000};

// True from scheduling until the run has published its end.
inline std::atomic<bool> MICROBENCH_RUNNING{false};

// Schedules the run on the blocking pool and returns its task; nothing when the benchmark was
// already started in this process or is running.
std::optional<rt::JoinHandle<void>> start_microbench();

bool is_microbench_running();
// A new receiver of the benchmark's state, positioned at the current value.
rt::WatchReceiver<BenchWatchState> microbench_state_receiver();
// The cancellation or failure text of the run, if any.
std::optional<std::string> get_microbench_fatal_error();
// The results of the last run; empty until it ends.
std::vector<LlmMicrobenchDeviceResult> get_cached_microbench_results();

// Measures every discrete and integrated GPU of ggml, in list order.
std::vector<LlmMicrobenchDeviceResult> run_all_devices_llm_microbench();

using ProfileBench = std::function<std::expected<LlmMicrobenchProfileResult, MicrobenchError>(
    const GGMLDeviceInfo&, const MicrobenchProfile&, BudgetSeconds)>;

// Measures `devices` in order with `bench`: p0, then p1 when p0 scored at least 1.0. A device
// error ends only that device; a cancellation (real work asked for the GPU, before a device or
// during a profile) stores the cancellation text as the fatal error and gives it to this device
// (keeping a finished p0) and to every later one.
std::vector<LlmMicrobenchDeviceResult> measure_llm_microbench_devices(
    std::span<const GGMLDeviceInfo> devices, const ProfileBench& bench);

// The scheduled job: runs `run` (capturing an escaping failure as the fatal error), caches the
// results, logs the summary, publishes the finished state and clears MICROBENCH_RUNNING.
void run_llm_microbench_job(const std::function<std::vector<LlmMicrobenchDeviceResult>()>& run);

}  // namespace razuvod::engine::llm
