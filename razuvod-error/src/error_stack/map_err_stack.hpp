#pragma once

#include <expected>
#include <memory>
#include <type_traits>
#include <utility>

#include "error_stack/result.hpp"

namespace razuvod {

// A failure whose error is a foreign value (a failed channel send, a platform status), as a
// Result<T> whose root is the own error that `map` makes of it. The sibling of to_error_stack:
// the converters are not asked, since the root is already an own error.
//
//     RZ_TRY(map_err_stack(sender.send(std::move(event)), [](auto&&) {
//         return EngineError::not_available("Transcriber");
//     }));
//
// A success passes through untouched: no backtrace is taken and `map` is not called. On failure
// the stack has the caller's location as its one caller, no contexts, no cause, a backtrace only
// when one was captured (RAZUVOD_BACKTRACE=1), and its display flag set. The foreign error is
// handed to `map` as an rvalue and released before this returns.
template <class T, class E, class F>
requires ErrorType<std::invoke_result_t<F&, E&&>> Result<T> map_err_stack(
    std::expected<T, E>&& result, F&& map, Location where = std::source_location::current()) {
    if (result.has_value()) [[likely]] {
        if constexpr (std::is_void_v<T>) {
            return {};
        } else {
            return Result<T>(std::in_place, *std::move(result));
        }
    }
    Backtrace backtrace = Backtrace::capture();
    SharedError root;
    {
        E foreign = std::move(result).error();
        using Own = std::remove_cvref_t<std::invoke_result_t<F&, E&&>>;
        root = std::make_shared<const Own>(map(std::move(foreign)));
    }
    return std::unexpected(
        ErrorStack::from_root(std::move(root), std::move(backtrace), true, where));
}

}  // namespace razuvod
