#pragma once

#include <optional>
#include <string>
#include <system_error>

#include "error_stack/error_object.hpp"

namespace razuvod {

// The platform I/O error: an errno value or a std::error_code, optionally with a message of its
// own. The engine's converter recognises this type (and only this type) as the I/O error.
//
// Text form: "{strerror} (os error {n})" for an errno (generic or system category),
// "{message} ({category} error {n})" for a code of another category, or the own message.
// Debug form: Os { code: 2, message: "No such file or directory" },
// Code { category: "...", value: n, message: "..." } or Custom { code: <the code's form>, message:
// "..." }.
class IoError final : public ErrorObject {
  public:
    explicit IoError(std::error_code code);
    IoError(std::error_code code, std::string message);

    static IoError from_errno(int errno_value);
    // The current value of errno.
    static IoError last_os_error();

    const std::error_code& code() const noexcept { return code_; }
    // The errno value, when the code is one (generic or system category).
    std::optional<int> raw_os_error() const noexcept;
    // The own message, when one was given.
    const std::optional<std::string>& custom_message() const noexcept { return custom_; }

    void write_text(std::string& out) const override;
    void write_debug(std::string& out) const override;

  private:
    void write_code_debug(std::string& out) const;

    std::error_code code_;
    std::string code_message_;  // the category's text, taken once at construction
    std::optional<std::string> custom_;
};

// A std::error_code taken in by to_error_stack / with_context becomes an IoError.
template <>
struct ErrorAdapter<std::error_code> {
    static IoError adapt(std::error_code code) { return IoError(code); }
};

}  // namespace razuvod
