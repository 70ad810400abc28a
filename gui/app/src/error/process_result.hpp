#pragma once

#include <functional>
#include <type_traits>
#include <utility>

#include "error/command_error.hpp"
#include "error_stack/result.hpp"

namespace razuvod::app {

// The asynchronous command path: runs the body (a callable returning Result<T>) on the calling
// thread, which is the command's own task, and answers its value, or on failure the
// CommandError that convert_error_stack_to_command_error makes of the stack.
template <class Body>
requires ::razuvod::detail::is_result<std::invoke_result_t<Body&>>
auto process_result_async(Body&& body)
    -> CommandResult<typename std::invoke_result_t<Body&>::value_type> {
    auto result = std::invoke(body);
    if (!result.has_value()) {
        return std::unexpected(convert_error_stack_to_command_error(std::move(result).error()));
    }
    if constexpr (std::is_void_v<typename decltype(result)::value_type>) {
        return {};
    } else {
        return std::move(*result);
    }
}

// The synchronous command path of the settings: runs the body on the calling thread (tasks
// are threads, so no worker has to hand its queue over while it blocks) and converts a failure
// only once the body has returned, so the conversion, which logs, never runs under a lock the
// body held.
template <class Body>
requires ::razuvod::detail::is_result<std::invoke_result_t<Body&>>
auto process_result_sync(Body&& body)
    -> CommandResult<typename std::invoke_result_t<Body&>::value_type> {
    return process_result_async(std::forward<Body>(body));
}

}  // namespace razuvod::app
