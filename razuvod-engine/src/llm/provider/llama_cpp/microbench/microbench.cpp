/*
 * Measures GPUs one after another with a profile bench, keeps the outcome in process-wide slots
 * and logs it. start_microbench claims the run and hands run_llm_microbench_job to the blocking
 * pool; that job has run_all_devices_llm_microbench list the devices and
 * measure_llm_microbench_devices time them, then stores, logs and publishes what came back. The
 * job and the getters at the end share the slots and MICROBENCH_RUNNING. Results go into the slots
 * before the finished state is published, so a watcher that reads the cache on that signal finds
 * them.
 */
#include "llm/provider/llama_cpp/microbench/microbench.hpp"

#include <algorithm>

#include "ggml/device.hpp"
#include "ggml_util/ggml_lock.hpp"
#include "ggml_util/microbench_slots.hpp"
#include "llm/provider/llama_cpp/microbench/log_target.hpp"
#include "log/log.hpp"
#include "runtime/blocking.hpp"

namespace razuvod::engine::llm {
namespace {

constexpr std::string_view ENGINE = "llama_cpp";
// Compared with `<`, so a p0 score of exactly 1.0 still leads to p1. With combined_score, 160
// prefill and 6 decode tokens per second give min(2.0, 0.75) = 0.75, and p1 is skipped.
constexpr float P1_MIN_P0_SCORE = 1.0f;

// Process-wide; never destroyed, so a late job can still publish while the process exits.
MicrobenchSlots<LlmMicrobenchDeviceResult>& slots() {
    // A function-local static is initialised once even when several threads arrive together, so
    // the job and the getters share one instance.
    static auto* const instance = new MicrobenchSlots<LlmMicrobenchDeviceResult>;
    return *instance;
}

// A device's result before any profile finished.
LlmMicrobenchDeviceResult unmeasured(const GGMLDeviceInfo& info) {
    // The live device may be gone; then the id stays empty, while the name, index, type and
    // backend still come from `info`.
    const auto live = info.get_ggml_device();
    // The initialisers are positional and must follow the field order of
    // LlmMicrobenchDeviceResult; the last two are p1 and error.
    return LlmMicrobenchDeviceResult{
        info.name,
        live ? live->device_id : std::nullopt,
        info.ggml_device_index,
        info.device_type,
        info.backend,
        LlmMicrobenchProfileResult::placeholder(MicrobenchProfile::p0()),
        std::nullopt,
        std::nullopt};
}

// Keeps the fraction, because BudgetSeconds counts in float: 1500 ms becomes 1.5 s.
BudgetSeconds seconds(std::chrono::milliseconds budget) {
    return std::chrono::duration_cast<BudgetSeconds>(budget);
}

// Done also covers a device that failed, since the loop goes on to the next one; Cancelled ends
// the loop over devices.
enum class DeviceEnd { Done, Cancelled };

// Runs p0, then p1 when p0 scored high enough, into `result`.
DeviceEnd measure_device(const GGMLDeviceInfo& info, const ProfileBench& bench,
                         LlmMicrobenchDeviceResult& result) {
    auto p0 = bench(info, MicrobenchProfile::p0(), seconds(MICROBENCH_BUDGET_P0));
    if (!p0) {
        // A cancellation leaves `result.error` unset here; the caller fills in the text, as it
        // does for the devices it never reaches.
        if (p0.error().kind == MicrobenchError::Kind::Cancelled) {
            return DeviceEnd::Cancelled;
        }
        result.error = p0.error().text();
        return DeviceEnd::Done;
    }
    // Stored before p1 starts, so a failure or cancellation of p1 does not lose the p0 numbers.
    result.p0 = std::move(*p0);
    if (result.p0.score < P1_MIN_P0_SCORE) {
        return DeviceEnd::Done;
    }
    auto p1 = bench(info, MicrobenchProfile::p1(), seconds(MICROBENCH_BUDGET_P1));
    if (!p1) {
        if (p1.error().kind == MicrobenchError::Kind::Cancelled) {
            return DeviceEnd::Cancelled;
        }
        // The finished p0 stays beside this error, so a set error does not mean that nothing was
        // measured.
        result.error = p1.error().text();
        return DeviceEnd::Done;
    }
    result.p1 = std::move(*p1);
    return DeviceEnd::Done;
}

void log_results(const std::vector<LlmMicrobenchDeviceResult>& results,
                 std::chrono::steady_clock::time_point started) {
    // Looks at `error` alone: a device with a good p0 and a failed p1 counts under error_count.
    const auto ok_count = static_cast<std::size_t>(std::count_if(
        results.begin(), results.end(), [](const auto& result) { return !result.error; }));
    RZ_INFO(LLAMA_MICROBENCH_LOG_TARGET,
            log::Fields({{"engine", ENGINE},
                         {"elapsed_ms", std::chrono::duration_cast<std::chrono::milliseconds>(
                                            std::chrono::steady_clock::now() - started)
                                            .count()},
                         {"device_count", results.size()},
                         {"ok_count", ok_count},
                         {"error_count", results.size() - ok_count}}),
            "LLM microbench finished");
    for (const LlmMicrobenchDeviceResult& result : results) {
        const std::string_view backend = ggml::backend_name(result.backend);
        log::Fields summary({{"engine", ENGINE},
                             {"device", result.device},
                             {"backend", backend},
                             {"ggml_device_index", result.ggml_device_index},
                             {"p0_score", result.p0.score},
                             {"p1_measured", result.p1.has_value()}});
        // Without a p1 result the p1_score field is left out, not logged as 0; p1_measured tells
        // the two cases apart.
        if (result.p1) {
            summary.emplace_back("p1_score", result.p1->score);
        }
        // p1 can be present and still hold a zero rate; p1_measured is then true and p1_valid
        // false.
        const bool p1_valid = result.p1 && result.p1->score > 0.0f &&
                              result.p1->prefill_tps > 0.0f && result.p1->decode_tps > 0.0f;
        summary.emplace_back("p1_valid", p1_valid);
        summary.emplace_back("error", result.error.value_or(""));
        RZ_INFO(LLAMA_MICROBENCH_LOG_TARGET, std::move(summary), "LLM microbench device summary");
        RZ_DEBUG(LLAMA_MICROBENCH_LOG_TARGET,
                 log::Fields({{"engine", ENGINE},
                              {"device", result.device},
                              {"backend", backend},
                              {"device_type", ggml::device_type_name(result.device_type)},
                              {"ggml_device_index", result.ggml_device_index},
                              {"p0_prefill_tps", result.p0.prefill_tps},
                              {"p0_decode_tps", result.p0.decode_tps},
                              {"p0_score", result.p0.score}}),
                 "LLM microbench device details (p0)");
        if (result.p1) {
            RZ_DEBUG(LLAMA_MICROBENCH_LOG_TARGET,
                     log::Fields({{"engine", ENGINE},
                                  {"device", result.device},
                                  {"backend", backend},
                                  {"ggml_device_index", result.ggml_device_index},
                                  {"p1_prefill_tps", result.p1->prefill_tps},
                                  {"p1_decode_tps", result.p1->decode_tps},
                                  {"p1_score", result.p1->score}}),
                     "LLM microbench device details (p1)");
        }
    }
}

}  // namespace

// Gives one entry per device in the order of `devices`, whether it was measured, failed or was
// cancelled, so callers can match the two by index.
std::vector<LlmMicrobenchDeviceResult> measure_llm_microbench_devices(
    std::span<const GGMLDeviceInfo> devices, const ProfileBench& bench) {
    RZ_DEBUG(LLAMA_MICROBENCH_LOG_TARGET,
             log::Fields({{"budget_p0_ms", MICROBENCH_BUDGET_P0.count()},
                          {"budget_p1_ms", MICROBENCH_BUDGET_P1.count()},
                          {"device_count", devices.size()}}),
             "Starting LLM microbench");
    std::vector<LlmMicrobenchDeviceResult> results;
    for (std::size_t i = 0; i < devices.size(); ++i) {
        const GGMLDeviceInfo& info = devices[i];
        LlmMicrobenchDeviceResult result = unmeasured(info);
        // Asked again before each device, so a waiting request for the GPU stops the run without
        // another call of `bench`.
        bool cancelled = real_work_priority_requested();
        if (!cancelled) {
            RZ_DEBUG(LLAMA_MICROBENCH_LOG_TARGET,
                     log::Fields({{"device", info.name},
                                  {"backend", ggml::backend_name(info.backend)},
                                  {"device_type", ggml::device_type_name(info.device_type)},
                                  {"ggml_device_index", info.ggml_device_index},
                                  {"budget_p0_ms", MICROBENCH_BUDGET_P0.count()},
                                  {"budget_p1_ms", MICROBENCH_BUDGET_P1.count()}}),
                     "Running LLM microbench on device");
            cancelled = measure_device(info, bench, result) == DeviceEnd::Cancelled;
        }
        if (!cancelled) {
            results.push_back(std::move(result));
            continue;
        }
        // The text goes to the slots as well as into the entries, because
        // get_microbench_fatal_error reads the slots and not the results.
        slots().set_fatal_error(std::string(LLM_MICROBENCH_CANCELLED_TEXT));
        result.error = std::string(LLM_MICROBENCH_CANCELLED_TEXT);
        results.push_back(std::move(result));
        // With three devices and a cancellation at index 1, this loop adds index 2 as a
        // placeholder with the same text, which brings the list to three entries.
        for (std::size_t rest = i + 1; rest < devices.size(); ++rest) {
            results.push_back(unmeasured(devices[rest]));
            results.back().error = std::string(LLM_MICROBENCH_CANCELLED_TEXT);
        }
        // The inner loop has already added the remaining devices; going on with the outer loop
        // would give them a second entry.
        break;
    }
    return results;
}

std::vector<LlmMicrobenchDeviceResult> run_all_devices_llm_microbench() {
    // The vector must live until the measurement returns, since the callee sees it through a span.
    const std::vector<GGMLDeviceInfo> devices = microbench_gpu_devices();
    return measure_llm_microbench_devices(devices, bench_profile_on_device);
}

void run_llm_microbench_job(const std::function<std::vector<LlmMicrobenchDeviceResult>()>& run) {
    const auto started = std::chrono::steady_clock::now();
    // An escaping failure comes back as text in `panic`, so the steps below still run and the
    // running flag is still cleared.
    auto [results, panic] = slots().run_catching_panic(run, "LLM microbench");
    if (panic) {
        RZ_ERROR(LLAMA_MICROBENCH_LOG_TARGET, "{}", *panic);
    }
    slots().set_results(results);
    log_results(results, started);

    // Published before the flag drops, so is_microbench_running does not turn false while watchers
    // are still shown a running state.
    slots().publish_finished();
    // The release store pairs with the acquire load in is_microbench_running: a thread that reads
    // this false also sees what the job wrote before it.
    MICROBENCH_RUNNING.store(false, std::memory_order_release);
}

std::optional<rt::JoinHandle<void>> start_microbench() {
    // The started mark is separate from the running flag and is not cleared at the end of the job,
    // so a finished run is not repeated.
    if (!slots().mark_started()) {
        return std::nullopt;
    }
    // exchange sets the flag and returns its old value in one step, so two callers cannot both
    // find it false.
    if (MICROBENCH_RUNNING.exchange(true)) {
        return std::nullopt;
    }
    // Must come before the spawn: a quick job could otherwise publish its finished state first and
    // have it overwritten by this one.
    slots().publish_running();
    RZ_INFO(LLAMA_MICROBENCH_LOG_TARGET,
            log::Fields({{"budget_p0_ms", MICROBENCH_BUDGET_P0.count()},
                         {"budget_p1_ms", MICROBENCH_BUDGET_P1.count()}}),
            "Scheduling LLM microbench task");
    // From here on the job clears MICROBENCH_RUNNING, not this function.
    return rt::spawn_blocking([] { run_llm_microbench_job(run_all_devices_llm_microbench); });
}

bool is_microbench_running() {
    return MICROBENCH_RUNNING.load(std::memory_order_acquire);
}

rt::WatchReceiver<BenchWatchState> microbench_state_receiver() {
    return slots().subscribe();
}

std::optional<std::string> get_microbench_fatal_error() {
    return slots().fatal_error();
}

std::vector<LlmMicrobenchDeviceResult> get_cached_microbench_results() {
    return slots().results();
}

}  // namespace razuvod::engine::llm
