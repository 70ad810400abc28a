#pragma once

#include <stop_token>
#include <string_view>

namespace razuvod::rt {

// Thrown by every runtime wait on a task whose abort was requested, so the task unwinds to
// its top and its RAII guards run. It deliberately does not derive from std::exception:
// `catch (const std::exception&)` handlers let it pass.
class TaskAborted {
  public:
    const char* what() const noexcept { return "task aborted"; }
};

// Whether the task running on this thread has been asked to stop. Threads that the runtime
// did not start are never asked.
bool abort_requested();

// An explicit suspension point for long computations: throws TaskAborted when the current
// task has been asked to stop. Every runtime wait does the same on entry and while blocked.
// While the thread is already unwinding (a guard's destructor waits), it does not throw,
// and waits then block without interruption until their condition holds.
void abort_point();

// The current task's stop token (empty outside tasks), for code that polls or registers a
// callback with it, such as an inference library's abort hook.
std::stop_token current_stop_token();

// The name given to `spawn` for the current task; "blocking" on the blocking pool; empty
// on threads the runtime did not start.
std::string_view current_task_name();

namespace detail {

// Installs a task's name and stop token on the calling thread for its lifetime.
class ScopedTaskContext {
  public:
    ScopedTaskContext(std::string_view name, std::stop_token stop);
    ~ScopedTaskContext();
    ScopedTaskContext(const ScopedTaskContext&) = delete;
    ScopedTaskContext& operator=(const ScopedTaskContext&) = delete;

  private:
    std::string_view previous_name_;
    std::stop_token previous_stop_;
};

}  // namespace detail
}  // namespace razuvod::rt
