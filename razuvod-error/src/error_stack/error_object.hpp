#pragma once

#include <concepts>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>

namespace razuvod {

// The interface every error value implements: own error kinds (EngineError, the application's
// Error) and the adapters that carry a library's or the platform's error (IoError, ...).
//
// An error object has a text form (shown to users, written to logs) and a debug form (crash
// reports, diagnostic logs), may name its cause, and reports its dynamic type: converters,
// filters and change_context_if decide by `is<E>()` / `downcast<E>()` and by the kind, never by
// the text. Error objects are shared between threads once they are inside a stack, so after
// construction they are immutable: every const member must be safe to call concurrently
// (no lazily filled caches without synchronisation), and an object owns what it refers to.
//
// Writing an adapter for a library family:
//
//     class SqliteError final : public razuvod::ErrorObject {
//     public:
//         SqliteError(int code, std::string message);
//         int code() const noexcept;                                  // kind, for converters
//         void write_text(std::string& out) const override;           // the library's message
//         void write_debug(std::string& out) const override;          // fields, for diagnostics
//         const ErrorObject* source() const noexcept override;        // optional cause
//     };
//
// Define at least one virtual member out of line (in the adapter's .cpp), so the type's identity
// (its typeinfo and vtable) lives in one object file.
class ErrorObject {
  public:
    virtual ~ErrorObject();

    // Appends the text form.
    virtual void write_text(std::string& out) const = 0;
    // Appends the debug form.
    virtual void write_debug(std::string& out) const = 0;
    // The cause of this error, owned by this object; none by default.
    virtual const ErrorObject* source() const noexcept { return nullptr; }

    std::string to_string() const;
    std::string debug_string() const;

    // Dynamic type identity: true when the concrete type of this object is exactly E.
    template <class E>
    bool is() const noexcept {
        return typeid(*this) == typeid(E);
    }
    const std::type_info& type() const noexcept { return typeid(*this); }

  protected:
    ErrorObject() = default;
    ErrorObject(const ErrorObject&) = default;
    ErrorObject(ErrorObject&&) = default;
    ErrorObject& operator=(const ErrorObject&) = default;
    ErrorObject& operator=(ErrorObject&&) = default;
};

// Any concrete error value type.
template <class E>
concept ErrorType = std::derived_from<std::remove_cvref_t<E>, ErrorObject>;

// Appends text as a quoted, escaped string literal ("a\"b\n"), for debug forms.
void write_quoted(std::string& out, std::string_view text);

// An owned polymorphic error object (what converters receive and return).
using ErrorBox = std::unique_ptr<ErrorObject>;
// The shared, immutable root error of a stack; clones of the stack share it.
using SharedError = std::shared_ptr<const ErrorObject>;

// The object as an E when its concrete type is exactly E, else null.
template <class E>
const E* downcast(const ErrorObject& error) noexcept {
    return error.is<E>() ? dynamic_cast<const E*>(&error) : nullptr;
}

// Takes an owned object of concrete type E out of the box; leaves the box untouched (and returns
// null) for any other type. For converters: `if (auto io = downcast_box<IoError>(box)) ...`.
template <class E>
std::unique_ptr<E> downcast_box(ErrorBox& box) noexcept {
    if (!box || !box->is<E>()) {
        return nullptr;
    }
    return std::unique_ptr<E>(dynamic_cast<E*>(box.release()));
}

// For a foreign error value that is not itself an error object (a plain code, a library's struct),
// a specialisation names the error object it becomes on intake:
//     template <> struct ErrorAdapter<std::error_code> {
//         static IoError adapt(std::error_code code) { return IoError(code); }
//     };
template <class E>
struct ErrorAdapter;

template <ErrorType E>
ErrorBox box_error(E&& error) {
    return std::make_unique<std::remove_cvref_t<E>>(std::forward<E>(error));
}

}  // namespace razuvod
