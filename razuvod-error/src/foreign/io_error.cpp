/*
 * Keeps an error code together with its message and renders the text and debug forms from them.
 * The constructors take the category's text once, so the writers do not ask the category for it
 * again. In both forms raw_os_error chooses between the errno layout and the one that names the
 * category.
 */
#include "foreign/io_error.hpp"

#include <cerrno>

namespace razuvod {

IoError::IoError(std::error_code code) : code_(code), code_message_(code.message()) {}

IoError::IoError(std::error_code code, std::string message)
    : code_(code), code_message_(code.message()), custom_(std::move(message)) {}

IoError IoError::from_errno(int errno_value) {
    return IoError(std::error_code(errno_value, std::generic_category()));
}

// Reads errno at the moment of the call, so call it before anything else that may change errno.
IoError IoError::last_os_error() {
    return from_errno(errno);
}

std::optional<int> IoError::raw_os_error() const noexcept {
    if (code_.category() == std::generic_category() || code_.category() == std::system_category()) {
        return code_.value();
    }
    return std::nullopt;
}

void IoError::write_text(std::string& out) const {
    // An own message replaces the whole text, code included; the code then shows only in the debug
    // form.
    if (custom_) {
        out += *custom_;
        return;
    }
    out += code_message_;
    if (raw_os_error()) {
        out += " (os error ";
    } else {
        out += " (";
        out += code_.category().name();
        out += " error ";
    }
    out += std::to_string(code_.value());
    out += ')';
}

void IoError::write_code_debug(std::string& out) const {
    if (raw_os_error()) {
        out += "Os { code: ";
        out += std::to_string(code_.value());
    } else {
        out += "Code { category: ";
        write_quoted(out, code_.category().name());
        out += ", value: ";
        out += std::to_string(code_.value());
    }
    out += ", message: ";
    write_quoted(out, code_message_);
    out += " }";
}

void IoError::write_debug(std::string& out) const {
    if (!custom_) {
        write_code_debug(out);
        return;
    }
    out += "Custom { code: ";
    write_code_debug(out);
    out += ", message: ";
    write_quoted(out, *custom_);
    out += " }";
}

}  // namespace razuvod
