#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

#include "runtime/join_error.hpp"
#include "runtime/select.hpp"
#include "runtime/waiter.hpp"

namespace razuvod::rt::detail {

using TaskBody = std::move_only_function<void()>;

// The untyped state one task shares with its JoinHandle: name, stop source, and whether
// and how it finished.
class TaskCore {
  public:
    explicit TaskCore(std::string name) : name_(std::move(name)) {}

    const std::string& name() const { return name_; }
    void request_stop() { stop_.request_stop(); }
    bool is_finished() const;
    Source when_finished() const;

    // Runs `body` on the calling thread as this task: installs the task's context, skips
    // the body when the task was aborted before it started, and turns TaskAborted or an
    // escaping exception (reported as a panic first) into a JoinError. The body, with everything it
    // captured, is destroyed before the task is marked finished, so a joiner sees its resources
    // released.
    void run(TaskBody body);

    // Marks the task finished without running it (its thread could not be started).
    void fail_to_start(std::string reason);

    // Waits (stop-aware) until the task has finished; the JoinError when it ended abnormally.
    std::optional<JoinError> wait();

  private:
    // An exception escaped the body: reports the panic, then makes the task's JoinError.
    JoinError panicked(std::string message) const;
    void complete(std::optional<JoinError> error);

    static bool finished_ready(const Source& source);
    static void attach(const Source& source, WaitNode& node);
    static void detach(const Source& source, WaitNode& node);
    static const Source::Ops finished_ops;

    const std::string name_;
    std::stop_source stop_;
    mutable std::mutex mutex_;
    bool finished_ = false;            // guarded by mutex_
    std::optional<JoinError> error_;   // guarded by mutex_
    mutable WaitList finish_waiters_;  // guarded by mutex_
};

// A task's state with the slot its body stores the result in before it finishes.
template <class R>
struct TaskState : TaskCore {
    using TaskCore::TaskCore;
    std::optional<R> value;
};

template <>
struct TaskState<void> : TaskCore {
    using TaskCore::TaskCore;
};

}  // namespace razuvod::rt::detail
