/*
 * Runs each regeneration on a spawned task whose handle sits in a shared map, so that cancel can
 * abort it by instance while the starter waits. The starter takes the finish signal and later the
 * handle under the mutex, but waits and joins without holding it; otherwise cancel could not get
 * in.
 */
#include "summarize_task/final_summary_runs.hpp"

#include <utility>

#include "error/error.hpp"
#include "error_stack/intake.hpp"
#include "runtime/error_adapters.hpp"
#include "runtime/select.hpp"
#include "runtime/spawn.hpp"

namespace razuvod::app {

FinalSummaryRuns::Outcome FinalSummaryRuns::run(engine::TranscriptInstanceKey instance,
                                                std::move_only_function<Outcome()> regenerate,
                                                Location where) {
    std::uint64_t serial = 0;
    rt::Source finished = [&] {
        std::lock_guard lock(mutex_);
        // Keyed by serial because one instance can have several runs: with runs 0 and 1 of the
        // same instance, the end of run 0 erases only its own entry.
        serial = next_serial_++;
        auto [entry, added] = runs_.emplace(
            serial, Run{instance, rt::spawn("FinalSummaryRun", std::move(regenerate))});
        return entry->second.task.when_finished();
    }();
    // The handle stays in the map, so its task state outlives this wait; when this wait is
    // itself aborted, the entry goes and the run carries on detached.
    struct Forget {
        FinalSummaryRuns& runs;
        std::uint64_t serial;
        ~Forget() {
            std::lock_guard lock(runs.mutex_);
            runs.runs_.erase(serial);
        }
    };
    rt::JoinHandle<Outcome> task;
    {
        const Forget forget{*this, serial};
        rt::select_biased({finished});
        // Declared after forget, so this lock is released first; forget's destructor then takes
        // the same non-recursive mutex and erases the entry emptied here.
        std::lock_guard lock(mutex_);
        task = std::move(runs_.at(serial).task);
    }
    auto joined = task.join();
    if (joined) {
        return add_caller(std::move(*joined), where);
    }
    // An aborted task shows up as a cancelled join and becomes the Cancel error; other join
    // failures are converted as they are.
    if (joined.error().is_cancelled()) {
        return fail(Error::cancel(), where);
    }
    return std::unexpected(to_error_stack(std::move(joined).error(), where));
}

bool FinalSummaryRuns::cancel(engine::TranscriptInstanceKey instance) {
    std::lock_guard lock(mutex_);
    bool found = false;
    for (auto& [serial, run] : runs_) {
        if (run.instance == instance) {
            run.task.abort();
            found = true;
        }
    }
    return found;
}

FinalSummaryRuns& final_summary_runs() {
    static FinalSummaryRuns runs;
    return runs;
}

}  // namespace razuvod::app
