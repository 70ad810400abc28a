/*
 * Builds the shared text and debug forms of a failed library call. Both append to the caller's
 * string, and only the text form asks describe_ for wording.
 */
#include "foreign/failed_call_error.hpp"

namespace razuvod {

void FailedCallError::write_text(std::string& out) const {
    out += library_;
    out += " error in ";
    out += operation_;
    out += ": ";
    out += describe_(code_);
    out += " (";
    out += std::to_string(code_);
    out += ")";
}

void FailedCallError::write_debug(std::string& out) const {
    out += type_;
    out += " { operation: ";
    write_quoted(out, operation_);
    out += ", code: ";
    out += std::to_string(code_);
    out += " }";
}

}  // namespace razuvod
