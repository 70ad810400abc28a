/*
 * Writes an HTTP client failure: the text form is the message alone, and the debug form adds the
 * result code.
 */
#include "error/http_error.hpp"

namespace razuvod::engine {

void HttpError::write_text(std::string& out) const {
    out += message_;
}

void HttpError::write_debug(std::string& out) const {
    out += "HttpError { code: ";
    out += std::to_string(code_);
    out += ", message: ";
    write_quoted(out, message_);
    out += " }";
}

}  // namespace razuvod::engine
