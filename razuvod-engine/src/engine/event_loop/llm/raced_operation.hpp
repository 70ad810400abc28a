#pragma once

#include <functional>
#include <optional>
#include <utility>

#include "error/engine_error.hpp"
#include "error_stack/intake.hpp"
#include "error_stack/result.hpp"
#include "runtime/error_adapters.hpp"
#include "runtime/select.hpp"
#include "runtime/spawn.hpp"

namespace razuvod::engine {

// Runs `operation` on a task of its own while watching `requester_gone`, neither preferred.
// When the requester goes first, the task is aborted where it stands (its waits are stop-aware,
// so a pending model read ends too) and joined, and the result is TaskCancelled. Without a
// requester to watch, the operation simply runs. The operation must own what it uses.
template <class T>
Result<T> run_raced(std::move_only_function<Result<T>()> operation,
                    std::optional<rt::Source> requester_gone,
                    Location where = std::source_location::current()) {
    if (!requester_gone) {
        return operation();
    }
    auto task = rt::spawn("LLMRequest", std::move(operation));
    if (rt::select_fair({task.when_finished(), *requester_gone}) == 1) {
        task.abort();
        static_cast<void>(task.join());
        return fail(EngineError::task_cancelled(), where);
    }
    auto joined = task.join();
    if (!joined) {
        return std::unexpected(to_error_stack(std::move(joined.error()), where));
    }
    return std::move(*joined);
}

}  // namespace razuvod::engine
