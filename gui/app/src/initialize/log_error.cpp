/*
 * Appends the stored message to the caller's string, bare as text, quoted inside the debug form.
 */
#include "initialize/log_error.hpp"

namespace razuvod::app {

void LogError::write_text(std::string& out) const {
    out += message_;
}

void LogError::write_debug(std::string& out) const {
    out += "LogError { message: ";
    write_quoted(out, message_);
    out += " }";
}

}  // namespace razuvod::app
