#pragma once

// The process-wide state of one micro-benchmark, shared by the speech-model and the LLM one: the
// started-once marker, the fatal-error slot, the results cache of the last run and the state
// watch. Each mutex is held only to replace or copy its value.

#include <atomic>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ggml_util/microbench.hpp"
#include "runtime/task_context.hpp"
#include "runtime/watch.hpp"

namespace razuvod::engine {

template <class DeviceResult>
class MicrobenchSlots {
  public:
    // True for the first call in the process only.
    bool mark_started() { return !started_.exchange(true); }

    void set_fatal_error(std::string text) {
        std::lock_guard lock(fatal_mutex_);
        fatal_error_ = std::move(text);
    }
    std::optional<std::string> fatal_error() {
        std::lock_guard lock(fatal_mutex_);
        return fatal_error_;
    }

    void set_results(std::vector<DeviceResult> results) {
        std::lock_guard lock(results_mutex_);
        results_ = std::move(results);
    }
    std::vector<DeviceResult> results() {
        std::lock_guard lock(results_mutex_);
        return results_;
    }

    void publish_running() { state_.sender.send(BenchWatchState{BenchWatchState::Phase::Running}); }
    // Publishes Finished with the fatal error and the outcome it stands for.
    void publish_finished() {
        std::optional<std::string> fatal = fatal_error();
        const BenchWatchState::Outcome outcome = outcome_of(fatal);
        state_.sender.send(
            BenchWatchState{BenchWatchState::Phase::Finished, std::move(fatal), outcome});
    }
    rt::WatchReceiver<BenchWatchState> subscribe() const { return state_.sender.subscribe(); }

    // Runs the benchmark. A failure escaping it (other than the task's abort) becomes the fatal
    // error "{name} panicked: {what}" ("<non-string payload>" without a text), which is also
    // returned, and the results are empty.
    std::pair<std::vector<DeviceResult>, std::optional<std::string>> run_catching_panic(
        const std::function<std::vector<DeviceResult>()>& run, std::string_view name) {
        std::optional<std::string> panic;
        try {
            return {run(), std::nullopt};
        } catch (const rt::TaskAborted&) {
            throw;
        } catch (const std::exception& failure) {
            panic = std::string(name) + " panicked: " + failure.what();
        } catch (...) {
            panic = std::string(name) + " panicked: <non-string payload>";
        }
        set_fatal_error(*panic);
        return {{}, std::move(panic)};
    }

  private:
    std::atomic<bool> started_{false};
    std::mutex results_mutex_;
    std::vector<DeviceResult> results_;
    std::mutex fatal_mutex_;
    std::optional<std::string> fatal_error_;
    rt::Watch<BenchWatchState> state_{BenchWatchState{}};
};

}  // namespace razuvod::engine
