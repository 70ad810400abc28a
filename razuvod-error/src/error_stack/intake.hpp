#pragma once

#include <expected>
#include <string>
#include <type_traits>
#include <utility>

#include "error_stack/result.hpp"

namespace razuvod {

// A foreign error: an error object (an adapter such as IoError, a library family's error type,
// a module error of the system itself), or a plain value with an ErrorAdapter specialisation.
template <class E>
concept ForeignError = ErrorType<E> || requires(std::remove_cvref_t<E>&& error) {
    { ErrorAdapter<std::remove_cvref_t<E>>::adapt(std::move(error)) } -> ErrorType;
};

namespace detail {

template <ForeignError E>
ErrorBox box_foreign(E&& error) {
    if constexpr (ErrorType<E>) {
        return box_error(std::forward<E>(error));
    } else {
        return box_error(ErrorAdapter<std::remove_cvref_t<E>>::adapt(std::forward<E>(error)));
    }
}

// Offers the error to the converters (ERROR_WRAPPERS), takes a backtrace value (kept whatever
// its status) and makes the stack: one caller, display cleared, no cause.
ErrorStack intake(ErrorBox error, Location where);
ErrorStack intake(ErrorBox error, std::string context, Location where);

}  // namespace detail

// A foreign error as a new stack. The root is the error itself unless a registered converter
// turns it into an own error. The stack always carries a backtrace value (with the switch off,
// one that says "disabled backtrace"), has exactly one caller and no cause (the foreign error's
// own cause stays reachable through its source()), and its display flag is cleared.
template <ForeignError E>
ErrorStack to_error_stack(E&& error, Location where = std::source_location::current()) {
    return detail::intake(detail::box_foreign(std::forward<E>(error)), where);
}

// A result whose error is foreign, as a Result<T>; a success passes through untouched.
template <class T, ForeignError E>
Result<T> to_error_stack(std::expected<T, E>&& result,
                         Location where = std::source_location::current()) {
    if (result.has_value()) [[likely]] {
        if constexpr (std::is_void_v<T>) {
            return {};
        } else {
            return Result<T>(std::in_place, *std::move(result));
        }
    }
    return std::unexpected(detail::intake(detail::box_foreign(std::move(result).error()), where));
}

// As to_error_stack, with the text make_context() returns as the one context (make_context is
// called on failure only). One caller: this records the location once, where to_error_stack
// followed by the with_context of Result<T> records it twice.
template <class T, ForeignError E, class F>
requires std::is_convertible_v<std::invoke_result_t<F&>, std::string> Result<T> with_context(
    std::expected<T, E>&& result, F&& make_context,
    Location where = std::source_location::current()) {
    if (result.has_value()) [[likely]] {
        if constexpr (std::is_void_v<T>) {
            return {};
        } else {
            return Result<T>(std::in_place, *std::move(result));
        }
    }
    ErrorBox error = detail::box_foreign(std::move(result).error());
    return std::unexpected(detail::intake(std::move(error), std::string(make_context()), where));
}

// A foreign error value with one context text, as a new stack.
template <ForeignError E, class F>
requires std::is_convertible_v<std::invoke_result_t<F&>, std::string> ErrorStack
with_context(E&& error, F&& make_context, Location where = std::source_location::current()) {
    ErrorBox boxed = detail::box_foreign(std::forward<E>(error));
    return detail::intake(std::move(boxed), std::string(make_context()), where);
}

}  // namespace razuvod
