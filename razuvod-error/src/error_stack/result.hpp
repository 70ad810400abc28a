#pragma once

#include <expected>
#include <string>
#include <type_traits>
#include <utility>

#include "error_stack/error_stack.hpp"

namespace razuvod {

// The result of every fallible own operation.
template <class T>
using Result = std::expected<T, ErrorStack>;

// `return fail(EngineError::...);` in a function returning Result<T>: a new stack with the
// caller's location (ErrorStack::create).
template <ErrorType E>
std::unexpected<ErrorStack> fail(E&& error, Location where = std::source_location::current()) {
    return std::unexpected(ErrorStack::create(std::forward<E>(error), where));
}
template <ErrorType E>
std::unexpected<ErrorStack> fail_no_display(E&& error,
                                            Location where = std::source_location::current()) {
    return std::unexpected(ErrorStack::create_no_display(std::forward<E>(error), where));
}

// Operations on a result passed upward. A success passes through untouched: nothing is
// allocated and no function argument is called. The functions are called at most once, on
// failure only, so context texts and new errors cost nothing on success.

// On failure, appends the caller's location.
template <class T>
Result<T> add_caller(Result<T>&& result, Location where = std::source_location::current()) {
    if (!result.has_value()) [[unlikely]] {
        result.error() = std::move(result.error()).add_caller(where);
    }
    return std::move(result);
}

// On failure, appends the text that make_context() returns to the contexts and the caller's
// location to the callers.
template <class T, class F>
requires std::is_convertible_v<std::invoke_result_t<F&>, std::string> Result<T> with_context(
    Result<T>&& result, F&& make_context, Location where = std::source_location::current()) {
    if (!result.has_value()) [[unlikely]] {
        result.error() = std::move(result.error()).push_context(std::string(make_context()), where);
    }
    return std::move(result);
}

// On failure, gives it a new meaning: a new stack whose root is make_error() and whose cause is
// the old stack (one caller, no backtrace, display cleared).
template <class T, class F>
requires ErrorType<std::invoke_result_t<F&>> Result<T> change_context(
    Result<T>&& result, F&& make_error, Location where = std::source_location::current()) {
    if (!result.has_value()) [[unlikely]] {
        result.error() = std::move(result.error()).add_error_no_display(make_error(), where);
    }
    return std::move(result);
}

// As change_context, only when the root error's concrete type is E and predicate(const E&) holds;
// otherwise the result is returned untouched (no location recorded). Causes are not looked at.
//     change_context_if<MigrationError>(std::move(r), [](const MigrationError& e) { ... },
//                                       [] { return Error::rag_chat_database_too_new(); });
template <ErrorType E, class T, class P, class F>
requires ErrorType<std::invoke_result_t<F&>> && std::is_invocable_r_v<bool, P&, const E&> Result<T>
change_context_if(Result<T>&& result, P&& predicate, F&& make_error,
                  Location where = std::source_location::current()) {
    if (!result.has_value()) [[unlikely]] {
        const E* root = downcast<E>(result.error().error());
        if (root != nullptr && predicate(*root)) {
            result.error() = std::move(result.error()).add_error_no_display(make_error(), where);
        }
    }
    return std::move(result);
}

namespace detail {

// Whether R is a Result<T> (an expected whose error is an ErrorStack).
template <class R>
inline constexpr bool is_result = false;
template <class T>
inline constexpr bool is_result<std::expected<T, ErrorStack>> = true;

template <class R>
inline constexpr bool is_expected = false;
template <class T, class E>
inline constexpr bool is_expected<std::expected<T, E>> = true;

template <class R>
inline constexpr bool is_movable_expected =
    std::is_rvalue_reference_v<R> && !std::is_const_v<std::remove_reference_t<R>> &&
    is_expected<std::remove_cvref_t<R>>;

// The failure branch of RZ_TRY for an ErrorStack: the error with the location appended.
std::unexpected<ErrorStack> propagate(ErrorStack&& error, Location where);

// The failure branch of RZ_TRY for any other error: the error passed on unchanged, as the error
// of whatever std::expected the enclosing function returns, when that error type can be made
// from it. It never becomes an ErrorStack this way: a foreign error enters a stack through
// to_error_stack, with_context or map_err_stack, which decide its root, display and backtrace.
template <class E>
class PassedOnError {
  public:
    explicit PassedOnError(E&& error) : error_(std::move(error)) {}

    template <class T, class G>
    requires(!std::is_same_v<G, ErrorStack> && std::is_constructible_v<G, E&&>)
    operator std::expected<T, G>() && {  // NOLINT(google-explicit-constructor)
        return std::expected<T, G>(std::unexpect, std::move(error_));
    }

  private:
    E error_;
};

template <class E>
PassedOnError<E> propagate(E&& error, Location /*where*/) {
    return PassedOnError<E>(std::move(error));
}

}  // namespace detail

}  // namespace razuvod

// RZ_TRY(expr): expr is a std::expected<T, E> rvalue (a call, or std::move of a variable). On
// success the macro's value is the T (moved out; nothing for T = void). On failure the enclosing
// function returns the error: an ErrorStack with the macro's location appended to its callers,
// any other error unchanged, converted into the error type of the std::expected the function
// returns (a function returning Result<U> takes only ErrorStack errors). The enclosing function
// must return a std::expected (a lambda needs an explicit `-> Result<U>`).
//
// RZ_TRY_AT(where, expr): as RZ_TRY, appending `where` in place of the macro's location; for
// functions that record their caller's location (a `Location where` parameter) as the site.
#define RZ_TRY_AT(where, ...)                                                                  \
    __extension__({                                                                            \
        auto&& rz_try_result_ = (__VA_ARGS__);                                                 \
        static_assert(::razuvod::detail::is_movable_expected<decltype(rz_try_result_)>,        \
                      "RZ_TRY takes a std::expected rvalue: a call, or std::move(variable)");  \
        if (!rz_try_result_.has_value()) [[unlikely]] {                                        \
            return ::razuvod::detail::propagate(::std::move(rz_try_result_).error(), (where)); \
        }                                                                                      \
        *::std::move(rz_try_result_);                                                          \
    })
#define RZ_TRY(...) RZ_TRY_AT(::std::source_location::current(), __VA_ARGS__)
