#pragma once

#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "runtime/join_handle.hpp"
#include "runtime/task_core.hpp"

namespace razuvod::rt {

namespace detail {
std::optional<pthread_t> start_task_thread(std::shared_ptr<TaskCore> core, TaskBody body);
}

// Runs `fn` as a task on its own named thread (the OS name is cut to 15 bytes) with a
// bounded stack. The task's waits are stop-aware, so JoinHandle::abort stops it at its next
// wait. An exception escaping `fn` ends the task and joining gives a "panicked" JoinError.
// When no thread can be created, the handle reports that as a panicked JoinError.
template <class F>
auto spawn(std::string name, F fn) -> JoinHandle<std::invoke_result_t<F&>> {
    using R = std::invoke_result_t<F&>;
    auto state = std::make_shared<detail::TaskState<R>>(std::move(name));
    detail::TaskBody body = [fn = std::move(fn), result = state.get()]() mutable {
        if constexpr (std::is_void_v<R>) {
            fn();
        } else {
            result->value.emplace(fn());
        }
    };
    auto thread = detail::start_task_thread(state, std::move(body));
    return JoinHandle<R>(std::move(state), thread);
}

}  // namespace razuvod::rt
