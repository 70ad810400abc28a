/*
 * Runs the loop that owns one background task, in two phases. run_background_loop spawns the task,
 * then serve_background_loop waits on the queue and the task together until one of them ends the
 * service. After that wait_for_task keeps listening for cancel requests only, until the task has
 * ended or the queue closes. Whether the task handle is still valid tells the second phase if the
 * first has already joined the task. A fault found while serving becomes the loop's result, and
 * one found later goes to the collector.
 */
#include "engine/event_loop/task/background_task.hpp"

#include <optional>

#include "error_stack/intake.hpp"
#include "log/log.hpp"
#include "runtime/error_adapters.hpp"
#include "runtime/select.hpp"

namespace razuvod::engine {

namespace detail {
namespace {

constexpr std::string_view BACKGROUND_TASK_LOG_TARGET =
    "razuvod_engine::engine::event_loop::task::background_task";

void cancel(std::string_view name, rt::JoinHandle<void>& task) {
    RZ_DEBUG(BACKGROUND_TASK_LOG_TARGET, "Canceling background task {}", name);
    // Only asks for the abort: the task ends at its next wait, so the handle stays valid and
    // wait_for_task still has to join it.
    task.abort();
    RZ_DEBUG(BACKGROUND_TASK_LOG_TARGET, "Background task aborted {}", name);
}

// Joins a task that has ended; its fault, if it broke. A cancelled task is no failure.
std::optional<ErrorStack> join_ended(rt::JoinHandle<void>& task) {
    auto joined = task.join();
    if (!joined && joined.error().is_panicked()) {
        return to_error_stack(std::move(joined.error()));
    }
    return std::nullopt;
}

// Stays empty for the ordinary ends of the service, after which the loop goes on to its second
// phase.
struct MainPhaseEnd {
    // The task broke while the loop still served: the loop ends with it.
    std::optional<ErrorStack> task_fault;
};

// Serves until the task is to end or has ended.
MainPhaseEnd serve_background_loop(std::string_view name, BackgroundLoopParts& parts,
                                   rt::JoinHandle<void>& task) {
    for (;;) {
        // The result is the index in the list: 0 for a readable queue, 1 for the finished task.
        if (rt::select_fair({parts.queue_readable(), task.when_finished()}) == 1) {
            // Joining empties the handle, so run_background_loop skips wait_for_task afterwards.
            // Any join error counts as a fault here, because the loop's own cancel leaves this
            // function at once and never comes back to this join.
            auto joined = task.join();
            if (!joined) {
                return {to_error_stack(std::move(joined.error()))};
            }
            return {};
        }
        switch (parts.try_take(rt::Pick::Fair)) {
            case Taken::LeaseCountChanged:
                if (parts.counter().current_count() == 0) {
                    RZ_INFO(BACKGROUND_TASK_LOG_TARGET,
                            "No more task assigners, finalizing event loop {}", name);
                    // With no lease left the task is told to run its last steps; the loop then
                    // waits for it in the second phase.
                    parts.request_finish();
                    return {};
                }
                // The queue can win the select although the task has ended as well. Leaving
                // without a join keeps the handle valid, so wait_for_task joins it and a fault
                // goes to the collector.
                if (task.is_finished()) {
                    return {};
                }
                break;
            case Taken::Closed:
                RZ_DEBUG(BACKGROUND_TASK_LOG_TARGET, "Channel closed, exiting event loop {}", name);
                return {};
            case Taken::Event:
                switch (parts.handle_taken(/*serving=*/true)) {
                    case Handled::CancelTask:
                        cancel(name, task);
                        return {};
                    case Handled::LeaveMainPhase:
                        return {};
                    case Handled::KeepServing:
                    case Handled::Dropped:
                        break;
                }
                break;
            // Readiness does not promise an item; with nothing taken, the loop just selects again.
            case Taken::Nothing:
                break;
        }
    }
}

// Waits for the task to end, still aborting it on a cancel request; other requests are dropped
// unanswered. Stops waiting when the queue closes: the task then ends by itself.
void wait_for_task(std::string_view name, BackgroundLoopParts& parts, rt::JoinHandle<void>& task,
                   const RazuvodEngineErrorCollector& collector) {
    for (;;) {
        // The finished task is checked first, so requests still queued cannot delay the end once
        // it is done.
        if (task.is_finished() ||
            rt::select_fair({parts.queue_readable(), task.when_finished()}) == 1) {
            if (auto fault = join_ended(task)) {
                collector.collect(std::move(*fault));
            }
            return;
        }
        switch (parts.try_take(rt::Pick::Fair)) {
            case Taken::Closed:
                RZ_DEBUG(BACKGROUND_TASK_LOG_TARGET, "Channel closed, exiting event loop {}", name);
                return;
            case Taken::Event:
                if (parts.handle_taken(/*serving=*/false) == Handled::CancelTask) {
                    // No return here: the loop goes on until the aborted task has really ended,
                    // and its cancellation is then not collected as a fault.
                    cancel(name, task);
                }
                break;
            // Service is already over, so a changed lease count has nothing left to decide.
            case Taken::LeaseCountChanged:
            case Taken::Nothing:
                break;
        }
    }
}

}  // namespace

// Calls request_finish at the end of each successful run, even when the task has ended or was
// already told to finish because no lease was left. A state must therefore accept the call twice
// and without a running task.
Result<void> run_background_loop(std::string_view name, BackgroundLoopParts& parts,
                                 const RazuvodEngineErrorCollector& collector) {
    auto spawned = parts.spawn_background_task();
    if (!spawned) {
        // The start failure is both collected and returned, so the error is not moved until the
        // return.
        RazuvodEngineErrorCollector::static_collect(spawned.error());
        RZ_ERROR(BACKGROUND_TASK_LOG_TARGET,
                 "Failed to spawn background task {}, exiting event loop", name);
        return std::unexpected(std::move(spawned.error()));
    }
    rt::JoinHandle<void> task = std::move(*spawned);

    if (MainPhaseEnd ended = serve_background_loop(name, parts, task); ended.task_fault) {
        return std::unexpected(std::move(*ended.task_fault));
    }

    RZ_DEBUG(BACKGROUND_TASK_LOG_TARGET, "Event loop finished, cleaning up background task {}",
             name);
    // Invalid when the service phase has already joined the task; there is then nothing to wait
    // for.
    if (task.valid()) {
        wait_for_task(name, parts, task, collector);
    }

    // A task still running (the queue closed) leaves its periodic work and ends by itself.
    parts.request_finish();
    RZ_DEBUG(BACKGROUND_TASK_LOG_TARGET, "Event loop {} finished", name);
    return {};
}

}  // namespace detail

Result<void> BackgroundTaskEventLoop::join(Location where) {
    if (!task_.valid()) {
        return {};
    }
    auto joined = task_.join();
    // Two results are nested: the outer one fails when the loop task itself broke or was
    // cancelled, the inner one is what run_background_loop returned.
    if (!joined) {
        return std::unexpected(to_error_stack(std::move(joined.error()), where));
    }
    return add_caller(std::move(*joined), where);
}

}  // namespace razuvod::engine
