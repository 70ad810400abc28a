/*
 * Waits for each start-up benchmark to finish and passes its outcome to the front-end as one
 * event. Each benchmark has its own task, which loops between reading the watched state and
 * sleeping until it changes, so a slow benchmark does not delay the other's report.
 */
#include "bench/microbench.hpp"

#include "events/ui_event.hpp"
#include "json/types/type_description.hpp"
#include "runtime/spawn.hpp"

namespace razuvod::app::initialize {
namespace {

using engine::BenchWatchState;

events::MicrobenchCompletion completion_of(BenchWatchState::Outcome outcome) {
    switch (outcome) {
        case BenchWatchState::Outcome::Completed:
            return events::MicrobenchCompletion::Completed;
        case BenchWatchState::Outcome::Cancelled:
            return events::MicrobenchCompletion::Cancelled;
        // Failed shares the final return, which also gives the function a value for an outcome
        // outside the enumeration.
        case BenchWatchState::Outcome::Failed:
            break;
    }
    return events::MicrobenchCompletion::Error;
}

}  // namespace

void report_microbench_completion(const AppHandle& app, events::MicrobenchKind kind,
                                  rt::WatchReceiver<BenchWatchState> state) {
    // The current state is read before any wait, so a benchmark that finished before the
    // reporter started is still reported.
    for (;;) {
        // Reading also marks the state as seen, so the wait below wakes only for a newer one.
        const BenchWatchState current = state.get_and_mark_seen();
        if (current.phase == BenchWatchState::Phase::Finished) {
            (void)events::emit(app, events::BenchMicrobenchCompletedEvent{
                                        .kind = kind,
                                        .completion = completion_of(current.outcome),
                                        .reason = current.fatal_error});
            return;
        }
        if (!state.changed()) {
            return;
        }
    }
}

void setup_microbench(const AppHandle& app, const bench::BenchSources& sources) {
    // The receiver is obtained here, before the task starts, so the task does not refer to
    // `sources`. The lambda is mutable because it moves the receiver out.
    rt::spawn("microbench-llm", [app, receiver = sources.llm.state_receiver()]() mutable {
        report_microbench_completion(app, events::MicrobenchKind::Llm, std::move(receiver));
    });
    rt::spawn("microbench-whisper", [app, receiver = sources.whisper.state_receiver()]() mutable {
        report_microbench_completion(app, events::MicrobenchKind::Whisper, std::move(receiver));
    });
}

}  // namespace razuvod::app::initialize
