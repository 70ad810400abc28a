/*
 * Appends the debug form of a platform error record, with its domain quoted and its signed code in
 * decimal.
 */
#include "error/platform_error.hpp"

#include "error_stack/error_object.hpp"

namespace razuvod::engine {

void write_debug(std::string& out, const PlatformErrorRecord& record) {
    out += "NSError { domain: ";
    write_quoted(out, record.domain);
    out += ", code: ";
    out += std::to_string(record.code);
    out += " }";
}

}  // namespace razuvod::engine
