/*
 * Runs the Whisper-like benchmark in the background and keeps its outcome in one process-wide
 * slots object. A start claims the run, publishes the running state and schedules the job on the
 * blocking pool. The job measures the devices one after another, stores the results, logs them,
 * publishes the finished state and finally clears the running flag. The getters read the same
 * slots, so callers can poll or subscribe without holding the task.
 */
#include "services/whisper_microbench/whisper_microbench.hpp"

#include "ggml/device.hpp"
#include "ggml_util/ggml_lock.hpp"
#include "ggml_util/microbench_slots.hpp"
#include "log/log.hpp"
#include "runtime/blocking.hpp"
#include "services/whisper_microbench/log_target.hpp"

namespace razuvod::engine {
namespace {

// Process-wide; never destroyed, so a late job can still publish while the process exits.
MicrobenchSlots<WhisperMicrobenchDeviceResult>& slots() {
    static auto* const instance = new MicrobenchSlots<WhisperMicrobenchDeviceResult>;
    return *instance;
}

WhisperMicrobenchDevice bench_device(const GGMLDeviceInfo& info) {
    // The id comes from the live ggml device; when the lookup finds none, the record simply has no
    // id and the other fields still come from info.
    const auto live = info.get_ggml_device();
    return WhisperMicrobenchDevice{info.name, live ? live->device_id : std::nullopt,
                                   info.ggml_device_index, info.device_type, info.backend};
}

}  // namespace

std::vector<WhisperMicrobenchDeviceResult> measure_whisper_microbench_devices(
    std::span<const GGMLDeviceInfo> devices, const WhisperMicrobenchMeasure& measure) {
    // One profile serves all the devices, so their speeds can be compared.
    const WhisperMicrobenchProfile profile = WhisperMicrobenchProfile::small_like();
    RZ_DEBUG(WHISPER_MICROBENCH_LOG_TARGET,
             log::Fields({{"budget_ms", WHISPER_MICROBENCH_BUDGET.count()},
                          {"device_count", devices.size()},
                          {"profile", to_debug_string(profile)}}),
             "Starting Whisper-like microbench");
    std::vector<WhisperMicrobenchDeviceResult> results;
    for (std::size_t i = 0; i < devices.size(); ++i) {
        const GGMLDeviceInfo& info = devices[i];
        // Set in two ways: here, before the device is touched, or below, when the measurement
        // itself reports Cancelled. Both lead to the same handling at the end of the loop body.
        bool cancelled = real_work_priority_requested();
        if (!cancelled) {
            WhisperMicrobenchDevice device = bench_device(info);
            RZ_DEBUG(WHISPER_MICROBENCH_LOG_TARGET,
                     log::Fields({{"device", device.name},
                                  {"backend", ggml::backend_name(device.backend)},
                                  {"device_type", ggml::device_type_name(device.device_type)},
                                  {"ggml_device_index", device.ggml_device_index},
                                  {"budget_ms", WHISPER_MICROBENCH_BUDGET.count()}}),
                     "Running Whisper-like microbench on device");
            auto measured = measure(info, profile, WHISPER_MICROBENCH_BUDGET);
            if (measured) {
                // A measurement of 0 frames per second also lands here, as a result without an
                // error but with an infinite rtf_est.
                results.push_back(WhisperMicrobenchDeviceResult::measured(
                    std::move(device), profile, measured->frames_per_sec, measured->elapsed_ms));
                continue;
            }
            // An ordinary failure concerns this device alone, so the loop goes on with the next
            // one.
            if (measured.error().kind != WhisperMicrobenchError::Kind::Cancelled) {
                results.push_back(WhisperMicrobenchDeviceResult::failed(std::move(device), profile,
                                                                        measured.error().text()));
                continue;
            }
            cancelled = true;
        }
        slots().set_fatal_error(std::string(MICROBENCH_CANCELLED_TEXT));
        // Starts at the current device, which has no result yet. With three devices and a
        // cancellation at i = 1, the first keeps its measurement and the other two get the text,
        // so results still match devices in number and order.
        for (std::size_t rest = i; rest < devices.size(); ++rest) {
            results.push_back(WhisperMicrobenchDeviceResult::failed(
                bench_device(devices[rest]), profile, std::string(MICROBENCH_CANCELLED_TEXT)));
        }
        // The inner loop has already covered the remaining devices; going on would add them twice.
        break;
    }
    return results;
}

std::vector<WhisperMicrobenchDeviceResult> run_all_devices_whisper_microbench() {
    const std::vector<GGMLDeviceInfo> devices = microbench_gpu_devices();
    return measure_whisper_microbench_devices(devices, bench_small_like_on_device);
}

void run_whisper_microbench_job(
    const std::function<std::vector<WhisperMicrobenchDeviceResult>()>& run) {
    const auto started = std::chrono::steady_clock::now();
    // A failure that escapes run comes back as text instead of ending the job, so the steps below
    // still run and waiting receivers still see the finished state.
    auto [results, panic] = slots().run_catching_panic(run, "Whisper-like microbench");
    if (panic) {
        RZ_ERROR(WHISPER_MICROBENCH_LOG_TARGET, "{}", *panic);
    }
    // Stored before publish_finished, so a receiver that wakes on the finished state finds the
    // results in place.
    slots().set_results(results);

    // A result counts as good when it has no error text: three devices with one failure give
    // ok_count 2 and error_count 1.
    const auto ok_count = static_cast<std::size_t>(std::count_if(
        results.begin(), results.end(), [](const auto& result) { return !result.error; }));
    RZ_INFO(WHISPER_MICROBENCH_LOG_TARGET,
            log::Fields({{"engine", "whisper_cpp"},
                         {"elapsed_ms", std::chrono::duration_cast<std::chrono::milliseconds>(
                                            std::chrono::steady_clock::now() - started)
                                            .count()},
                         {"device_count", results.size()},
                         {"ok_count", ok_count},
                         {"error_count", results.size() - ok_count}}),
            "Whisper-like microbench finished");
    for (const WhisperMicrobenchDeviceResult& result : results) {
        const std::string_view backend = ggml::backend_name(result.device.backend);
        RZ_INFO(WHISPER_MICROBENCH_LOG_TARGET,
                log::Fields({{"engine", "whisper_cpp"},
                             {"device", result.device.name},
                             {"backend", backend},
                             {"ggml_device_index", result.device.ggml_device_index},
                             {"rtf_est", result.rtf_est},
                             {"error", result.error.value_or("")}}),
                "Whisper-like microbench device summary");
        RZ_DEBUG(WHISPER_MICROBENCH_LOG_TARGET,
                 log::Fields({{"engine", "whisper_cpp"},
                              {"device", result.device.name},
                              {"backend", backend},
                              {"device_type", ggml::device_type_name(result.device.device_type)},
                              {"ggml_device_index", result.device.ggml_device_index},
                              {"frames_per_sec", result.frames_per_sec},
                              {"audio_equiv_sec_per_sec", result.audio_equiv_sec_per_sec},
                              {"rtf_est", result.rtf_est},
                              {"elapsed_ms", result.elapsed_ms}}),
                 "Whisper-like microbench device details");
    }

    slots().publish_finished();
    // Comes last so that the flag stays true until the final state is out. The release store pairs
    // with the acquire load in is_whisper_microbench_running: a thread that reads this false also
    // sees the writes made before it.
    WHISPER_BENCH_RUNNING.store(false, std::memory_order_release);
}

std::optional<rt::JoinHandle<void>> start_whisper_microbench() {
    // Gates the start once per process: a later call returns here without touching the flag or the
    // published state.
    if (!slots().mark_started()) {
        return std::nullopt;
    }
    // exchange sets the flag and returns its old value in one step, so two callers cannot both
    // find it false.
    if (WHISPER_BENCH_RUNNING.exchange(true)) {
        return std::nullopt;
    }
    // Published before the job is scheduled; the other way round, a quick job could publish its
    // finished state first and have it overwritten by the running one.
    slots().publish_running();
    RZ_INFO(WHISPER_MICROBENCH_LOG_TARGET,
            log::Fields({{"budget_ms", WHISPER_MICROBENCH_BUDGET.count()}}),
            "Scheduling Whisper-like microbench task");
    // The lambda captures nothing, so the job does not depend on the caller's lifetime.
    return rt::spawn_blocking(
        [] { run_whisper_microbench_job(run_all_devices_whisper_microbench); });
}

bool is_whisper_microbench_running() {
    return WHISPER_BENCH_RUNNING.load(std::memory_order_acquire);
}

rt::WatchReceiver<BenchWatchState> whisper_microbench_state_receiver() {
    return slots().subscribe();
}

// A device's ordinary error does not show up here; its text is in that device's own result.
std::optional<std::string> get_whisper_microbench_fatal_error() {
    return slots().fatal_error();
}

std::vector<WhisperMicrobenchDeviceResult> get_cached_whisper_microbench_results() {
    return slots().results();
}

}  // namespace razuvod::engine
