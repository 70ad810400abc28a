/*
 * Starts a joinable thread for a task's body, or finishes the task with an error when no thread
 * can be created, so that a joiner does not wait forever.
 */
#include "runtime/spawn.hpp"

#include <system_error>

#include "runtime/os_thread.hpp"

namespace razuvod::rt::detail {

std::optional<pthread_t> start_task_thread(std::shared_ptr<TaskCore> core, TaskBody body) {
    const std::string name = core->name();
    // The thread shares ownership of the core, since the body may store its result through a raw
    // pointer into it.
    auto thread =
        start_os_thread(name, task_stack_size, ThreadMode::Joinable,
                        [core, body = std::move(body)]() mutable { core->run(std::move(body)); });
    if (!thread) {
        core->fail_to_start("failed to start thread: " +
                            std::system_category().message(thread.error()));
        return std::nullopt;
    }
    return *thread;
}

}  // namespace razuvod::rt::detail
