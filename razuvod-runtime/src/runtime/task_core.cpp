/*
 * Runs a task's body and records how it ended, for joiners on other threads. Each outcome,
 * including a thread that failed to start, goes through one completion step that stores the error,
 * sets the finished flag and wakes the waiters under the mutex. Joiners wait for that flag through
 * an ordinary select source.
 */
#include "runtime/task_core.hpp"

#include <exception>
#include <utility>

#include "runtime/panic.hpp"
#include "runtime/task_context.hpp"

namespace razuvod::rt::detail {

// The null last entry means a finished task needs no timed wake-up; only completion notifies its
// waiters.
const Source::Ops TaskCore::finished_ops{&TaskCore::finished_ready, &TaskCore::attach,
                                         &TaskCore::detach, nullptr};

bool TaskCore::is_finished() const {
    std::lock_guard lock(mutex_);
    return finished_;
}

Source TaskCore::when_finished() const {
    return Source(finished_ops, this);
}

void TaskCore::run(TaskBody body) {
    std::optional<JoinError> error;
    {
        ScopedTaskContext context(name_, stop_.get_token());
        if (stop_.stop_requested()) {
            error = JoinError::cancelled(name_);
        } else {
            try {
                body();
            } catch (const TaskAborted&) {
                error = JoinError::cancelled(name_);
            } catch (const std::exception& e) {
                error = panicked(e.what());
            } catch (...) {
                error = panicked("unknown exception");
            }
        }
    }
    // Outside the task's context: destructors of captured values that wait are not
    // interrupted by the task's own abort (an exception there would end the process).
    body = nullptr;
    // Must stay last: once the task is finished, a joiner may go on and rely on the body's
    // captures being gone.
    complete(std::move(error));
}

JoinError TaskCore::panicked(std::string message) const {
    // The message is copied here because the next line moves it into the JoinError.
    report_panic(PanicInfo{"task \"" + name_ + "\"", message});
    return JoinError::panicked(name_, std::move(message));
}

void TaskCore::fail_to_start(std::string reason) {
    complete(JoinError::panicked(name_, std::move(reason)));
}

std::optional<JoinError> TaskCore::wait() {
    // Throws TaskAborted if the waiting task itself is aborted, which leaves the awaited task
    // untouched.
    select_biased({when_finished()});
    std::lock_guard lock(mutex_);
    // Returns a copy, so a repeated wait gives the same answer.
    return error_;
}

void TaskCore::complete(std::optional<JoinError> error) {
    std::lock_guard lock(mutex_);
    error_ = std::move(error);
    finished_ = true;
    // Notified under the mutex that detach also takes, so a waiter cannot unregister and vanish
    // while the list is being walked.
    finish_waiters_.notify_all();
}

bool TaskCore::finished_ready(const Source& source) {
    return static_cast<const TaskCore*>(source.subject())->is_finished();
}

void TaskCore::attach(const Source& source, WaitNode& node) {
    const auto* core = static_cast<const TaskCore*>(source.subject());
    std::lock_guard lock(core->mutex_);
    core->finish_waiters_.add(node);
}

void TaskCore::detach(const Source& source, WaitNode& node) {
    const auto* core = static_cast<const TaskCore*>(source.subject());
    std::lock_guard lock(core->mutex_);
    core->finish_waiters_.remove(node);
}

}  // namespace razuvod::rt::detail
