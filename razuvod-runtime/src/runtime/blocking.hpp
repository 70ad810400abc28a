#pragma once

#include <memory>
#include <type_traits>
#include <utility>

#include "runtime/join_handle.hpp"
#include "runtime/task_core.hpp"

namespace razuvod::rt {

namespace detail {
void submit_blocking(std::shared_ptr<TaskCore> core, TaskBody body);
}

// Runs `fn` on the elastic blocking pool, for work that blocks a thread for long: model
// loads, inference, encoders. The pool starts a thread whenever every thread is busy (up to
// a large limit) and lets idle threads end after a while. The job runs to completion even
// when the caller awaiting it is aborted; abort() on the handle stops a job that has not
// started and interrupts a running one only at its runtime waits.
// From now on the blocking pool keeps no idle thread: those idle end at once, and each thread
// ends as soon as no job waits for it. The end of the process calls it, so that no thread of
// the pool is left waiting for work while the process exits.
void retire_blocking_pool();

template <class F>
auto spawn_blocking(F fn) -> JoinHandle<std::invoke_result_t<F&>> {
    using R = std::invoke_result_t<F&>;
    auto state = std::make_shared<detail::TaskState<R>>("blocking");
    detail::TaskBody body = [fn = std::move(fn), result = state.get()]() mutable {
        if constexpr (std::is_void_v<R>) {
            fn();
        } else {
            result->value.emplace(fn());
        }
    };
    detail::submit_blocking(state, std::move(body));
    return JoinHandle<R>(std::move(state), std::nullopt);
}

}  // namespace razuvod::rt
