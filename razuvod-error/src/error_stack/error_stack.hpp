#pragma once

#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "error_stack/backtrace.hpp"
#include "error_stack/error_object.hpp"
#include "error_stack/location.hpp"

namespace razuvod {

// The error value of every fallible own operation: a root error object, the call sites the
// failure passed, optional context texts, an optional backtrace and an optional cause (the older
// stack this one gives a new meaning to).
//
// Moved by value; copying deep-copies callers, contexts and the cause chain while the root error
// and the backtrace stay shared. A moved-from stack may only be assigned to or destroyed.
class ErrorStack {
  public:
    // A new stack from an own error value: one caller, a backtrace only when one was captured
    // (RAZUVOD_BACKTRACE=1), display set.
    template <ErrorType E>
    static ErrorStack create(E&& error, Location where = std::source_location::current()) {
        return from_root(share(std::forward<E>(error)), true, where);
    }
    // As create, with display cleared (for errors of foreign kinds).
    template <ErrorType E>
    static ErrorStack create_no_display(E&& error,
                                        Location where = std::source_location::current()) {
        return from_root(share(std::forward<E>(error)), false, where);
    }
    // Implicit conversion of an error value (`return std::unexpected(EngineError::...)` in a
    // function returning Result<T>): as create, but the one caller is a fixed location inside
    // this module, the same for every stack made this way.
    template <ErrorType E>
    ErrorStack(E&& error)  // NOLINT(google-explicit-constructor)
        : ErrorStack(from_root(share(std::forward<E>(error)), true, conversion_location())) {}

    // The building blocks of the constructors, for already shared roots and explicit backtraces.
    // from_root asks the backtrace facility; with an explicit value, it is kept only when its
    // status is Captured.
    static ErrorStack from_root(SharedError error, bool display, Location where);
    static ErrorStack from_root(SharedError error, Backtrace backtrace, bool display,
                                Location where);
    // The stack that the intake of a foreign error makes: the backtrace value is kept whatever
    // its status, display is cleared, contexts hold the one text when given.
    static ErrorStack from_foreign(SharedError error, Backtrace backtrace,
                                   std::optional<std::string> context, Location where);

    // The location where stacks made by the implicit conversion say they were created.
    static Location conversion_location() noexcept;

    ErrorStack(const ErrorStack& other);
    ErrorStack(ErrorStack&&) noexcept = default;
    ErrorStack& operator=(const ErrorStack& other);
    ErrorStack& operator=(ErrorStack&&) noexcept = default;
    ~ErrorStack() = default;

    // A new stack with the given error as root and this stack, unchanged, as its cause:
    // one caller, no contexts, no backtrace, display set (cleared for the _no_display form).
    template <ErrorType E>
    ErrorStack add_error(E&& error, Location where = std::source_location::current()) && {
        return std::move(*this).add_shared_error(share(std::forward<E>(error)), true, where);
    }
    template <ErrorType E>
    ErrorStack add_error_no_display(E&& error,
                                    Location where = std::source_location::current()) && {
        return std::move(*this).add_shared_error(share(std::forward<E>(error)), false, where);
    }
    ErrorStack add_shared_error(SharedError error, bool display, Location where) &&;

    // Appends the location to callers.
    ErrorStack add_caller(Location where = std::source_location::current()) &&;
    // Appends the text to contexts (creating them) and the location to callers.
    ErrorStack push_context(std::string context,
                            Location where = std::source_location::current()) &&;
    // Makes `other` the cause of the last stack in this chain and appends the location to the
    // callers of every stack of this chain (not to other's).
    ErrorStack chain(ErrorStack other, Location where = std::source_location::current()) &&;

    ErrorStack clone() const { return *this; }

    const ErrorObject& error() const noexcept { return *error_; }
    const SharedError& shared_error() const noexcept { return error_; }
    // Null when the stack has no backtrace.
    const Backtrace* backtrace() const noexcept { return backtrace_.get(); }
    const std::shared_ptr<const Backtrace>& shared_backtrace() const noexcept { return backtrace_; }
    const std::optional<std::vector<std::string>>& contexts() const noexcept { return contexts_; }
    const std::vector<Location>& callers() const noexcept { return callers_; }
    // The cause, or null.
    const ErrorStack* next() const noexcept { return next_.get(); }
    bool display() const noexcept { return display_; }

    // Text form: the root's text form and "\n"; "Caused by: {cause's text form}\n" when there is
    // a cause; "Backtrace:\n{backtrace}\n" when there is a backtrace.
    void write_text(std::string& out) const;
    std::string to_string() const;
    // Debug form: the root's debug form and "\n"; "    {i} at: {file:line:column}\n" per caller;
    // "Caused by: {cause's debug form}\n"; "Backtrace:\n{backtrace}\n".
    void write_debug(std::string& out) const;
    std::string debug_string() const;

  private:
    ErrorStack(SharedError error, std::shared_ptr<const Backtrace> backtrace,
               std::vector<Location> callers, bool display) noexcept;

    template <ErrorType E>
    static SharedError share(E&& error) {
        return std::make_shared<const std::remove_cvref_t<E>>(std::forward<E>(error));
    }

    void chain_in_place(ErrorStack&& other, Location where);

    // Declared in reverse, so release goes: root error, backtrace, contexts, callers, cause.
    bool display_ = false;
    std::unique_ptr<ErrorStack> next_;
    std::vector<Location> callers_;
    std::optional<std::vector<std::string>> contexts_;
    std::shared_ptr<const Backtrace> backtrace_;
    SharedError error_;
};

// Writes the text form.
std::ostream& operator<<(std::ostream& out, const ErrorStack& stack);

}  // namespace razuvod
