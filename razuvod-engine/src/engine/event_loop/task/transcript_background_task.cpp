/*
 * Holds the loop state and the worker of the transcript background tasks. The state takes a lease
 * on the instance, initialises the task implementation and later moves it into a spawned task,
 * which runs periodic steps and then one final step. Loop and task share data through copies of
 * TranscriptBackgroundSharedData, whose finish signal carries a request from the loop to the task.
 * The free functions at the end send requests to such a loop.
 */
#include "engine/event_loop/task/transcript_background_task.hpp"

#include <cstddef>
#include <string>
#include <utility>
#include <variant>

#include "engine/error_collector.hpp"
#include "error/engine_error.hpp"
#include "log/log.hpp"
#include "runtime/error_adapters.hpp"
#include "runtime/select.hpp"
#include "runtime/spawn.hpp"

namespace razuvod::engine {
namespace {

constexpr std::string_view TASK_TARGET =
    "razuvod_engine::engine::event_loop::task::transcript_background_task";

// The instance asks for this lease name.
constexpr std::string_view LEASE_NAME = "TranscriptBackgroundTask";

// What woke the task.
enum class Wake : std::size_t { Timer, Postprocess, Finish, Signal };

// Blocks until the deadline passes or one of three signals changes, and returns which it was. Only
// the signal that fired is marked as seen, so another that changed at the same time still fires at
// the next wait.
Wake wait_for_wake(TranscriptBackgroundSharedData& shared, rt::Instant deadline) {
    // The index of the source that fired is cast to Wake, so this list must keep the order of the
    // enumerators: timer 0, post-process 1, finish 2, wake signal 3.
    const auto fired = static_cast<Wake>(rt::select_fair({
        rt::when_reached(*shared.clock, deadline),
        shared.postprocess_receiver.when_changed(),
        shared.finish_receiver.when_changed(),
        shared.wake_receiver.when_changed(),
    }));
    // Writes since the last look are one wake. A signal whose writers are gone stays ready;
    // for the post-process and finish signals that ends the periodic phase.
    switch (fired) {
        case Wake::Timer:
            break;
        case Wake::Postprocess:
            shared.postprocess_receiver.get_and_mark_seen();
            break;
        case Wake::Finish:
            shared.finish_receiver.get_and_mark_seen();
            break;
        case Wake::Signal:
            shared.wake_receiver.get_and_mark_seen();
            break;
    }
    return fired;
}

// Runs steps until the periodic phase ends.
template <class Key>
void run_periodic_phase(TranscriptBackgroundTaskImpl<Key>& impl,
                        TranscriptBackgroundSharedData& shared) {
    using Kind = BackgroundTaskKind<Key>;
    const rt::Clock& clock = *shared.clock;
    bool finish = false;
    rt::Instant deadline = clock.now() + Kind::INTERVAL;
    for (;;) {
        const Wake fired = wait_for_wake(shared, deadline);
        // The flag doesn't return at once: one more step runs below, so that text stored since the
        // previous step is still offered to the task.
        if (fired == Wake::Postprocess || fired == Wake::Finish) {
            finish = true;
        }
        // The interval counts from the wake, not from the end of the step. When a step takes
        // longer than the interval, the timer is already due at the next wait. A wake by signal
        // also pushes the timer back.
        deadline = clock.now() + Kind::INTERVAL;

        auto done = impl.task(shared);
        if (!done) {
            ErrorStack error = std::move(done.error()).add_caller();
            // A loop the step needed is gone, or closed without answering: nothing to report.
            if (!is_loop_gone(error)) {
                RazuvodEngineErrorCollector::static_collect(std::move(error));
            }
            // A failed step ends only the periodic phase, whether it was reported or not;
            // run_background_task goes on to the final step.
            return;
        }
        // A step that returns true ends the phase early, without any finish request.
        if (*done || finish) {
            return;
        }
    }
}

template <class Key>
void run_background_task(TranscriptBackgroundTaskImpl<Key>& impl,
                         TranscriptBackgroundSharedData& shared) {
    const std::string_view name = BackgroundTaskKind<Key>::NAME;
    RZ_INFO(TASK_TARGET, "{}: background task started", name);
    run_periodic_phase(impl, shared);
    // Runs however the periodic phase ended: by a signal, by a step that was done or by a failed
    // step. A loop that is gone is again not reported.
    if (auto finished = impl.final_task(shared); !finished && !is_loop_gone(finished.error())) {
        RazuvodEngineErrorCollector::static_collect(std::move(finished.error()).add_caller());
    }
    RZ_INFO(TASK_TARGET, "{}: background task finished", name);
}

}  // namespace

template <class Key>
Result<TranscriptBackgroundEventLoopState<Key>> TranscriptBackgroundEventLoopState<Key>::create(
    SharedInstanceRequests instance_sender, SignalReceiver postprocess_receiver,
    const rt::Clock& clock, Location where) {
    rt::Watch<bool> finish(false);
    rt::Watch<std::monostate> wake(std::monostate{});
    // The lease is requested before instance_sender is moved into the shared data below. If the
    // request fails, the error is returned and no state is built.
    auto lease =
        RZ_TRY_AT(where, instance_sender->get_instance_task_assigner(std::string(LEASE_NAME)));
    // Both ends of the finish and wake signals go into the shared data, so each copy can send as
    // well as wait. The clock is kept by address and must outlive the state and the task spawned
    // from it.
    return TranscriptBackgroundEventLoopState(
        TranscriptBackgroundSharedData{
            .instance_sender = std::move(instance_sender),
            .postprocess_receiver = std::move(postprocess_receiver),
            .finish_sender = std::move(finish.sender),
            .finish_receiver = std::move(finish.receiver),
            .wake_sender = std::move(wake.sender),
            .wake_receiver = std::move(wake.receiver),
            .clock = &clock,
        },
        std::move(lease));
}

template <class Key>
Result<void> TranscriptBackgroundEventLoopState<Key>::init(const Sender& sender) {
    // The implementation must be set before init, and init must come before spawn_background_task,
    // which moves the implementation away.
    if (!task_impl_) {
        return fail(EngineError::not_initialized("TaskImpl"));
    }
    return task_impl_->init(sender, shared_);
}

template <class Key>
Result<rt::JoinHandle<void>> TranscriptBackgroundEventLoopState<Key>::spawn_background_task(
    Location where) {
    if (!task_impl_) {
        return fail(EngineError::not_initialized("TaskImpl"), where);
    }
    // The task owns the implementation but gets a copy of the shared data, so the loop keeps its
    // own finish_sender and can still signal the running task.
    return rt::spawn(std::string(BackgroundTaskKind<Key>::NAME),
                     [impl = std::move(task_impl_), shared = shared_]() mutable {
                         run_background_task<Key>(*impl, shared);
                     });
}

// Either request ends serving, since the result is true for both. Only Finish raises the finish
// signal; CancelTask leaves the task unsignalled here. Requests that arrive afterwards are dropped
// unanswered by the instance loop.
template <class Key>
bool TranscriptBackgroundEventLoopState<Key>::accept(
    TranscriptBackgroundEvent event, rt::MailboxReceiver<TranscriptBackgroundEvent>& /*receiver*/,
    TaskAssignerCounter& /*counter*/) {
    if (auto* finish = std::get_if<TranscriptBackgroundEvent::Finish>(&event.request)) {
        // The signal is sent before the reply, so a caller that has its answer knows the finish
        // was requested, though not that the last steps have run.
        request_finish();
        // A caller that stopped waiting is no failure.
        (void)finish->reply.send(Result<void>());
    }
    return true;
}

template <class Key>
void TranscriptBackgroundEventLoopState<Key>::request_finish() {
    shared_.finish_sender.send(true);
}

// The member templates are defined in this source file, so other sources can link only against the
// keys instantiated here. A new key needs a line here and its own cancel_task and finish below.
template class TranscriptBackgroundEventLoopState<TranscriptProofreadKey>;
template class TranscriptBackgroundEventLoopState<TranscriptSummarizeKey>;
template class TranscriptBackgroundEventLoopState<TranscriptTranslateKey>;

// Covers two moments of the same ending: NotAvailable when the loop can no longer be reached, and
// ReplyChannelClosed when a request was queued but dropped without an answer.
bool is_loop_gone(const ErrorStack& error) {
    return root_is(error, EngineError::Kind::NotAvailable) ||
           error.error().is<rt::ReplyChannelClosed>();
}

// CancelTask carries no reply, so success means only that the request was sent, not that the task
// has stopped.
template <class Key>
Result<void> cancel_task(const TranscriptBackgroundEventSender<Key>& sender, Location where) {
    return sender.send(TranscriptBackgroundEvent{TranscriptBackgroundEvent::CancelTask{}},
                       BackgroundTaskKind<Key>::NAME, where);
}

template <class Key>
Result<void> finish(const TranscriptBackgroundEventSender<Key>& sender, Location where) {
    return sender.template request<void>(
        BackgroundTaskKind<Key>::NAME,
        [](rt::OneshotSender<Result<void>> reply) {
            return TranscriptBackgroundEvent{TranscriptBackgroundEvent::Finish{std::move(reply)}};
        },
        where);
}

template Result<void> cancel_task(const TranscriptBackgroundEventSender<TranscriptProofreadKey>&,
                                  Location);
template Result<void> cancel_task(const TranscriptBackgroundEventSender<TranscriptSummarizeKey>&,
                                  Location);
template Result<void> cancel_task(const TranscriptBackgroundEventSender<TranscriptTranslateKey>&,
                                  Location);
template Result<void> finish(const TranscriptBackgroundEventSender<TranscriptProofreadKey>&,
                             Location);
template Result<void> finish(const TranscriptBackgroundEventSender<TranscriptSummarizeKey>&,
                             Location);
template Result<void> finish(const TranscriptBackgroundEventSender<TranscriptTranslateKey>&,
                             Location);

}  // namespace razuvod::engine
