#include "audio/normalize/loudness_meter_error.hpp"

#include <ebur128.h>

namespace razuvod::engine {
namespace {

const char* describe(int code) {
    switch (code) {
        case EBUR128_ERROR_NOMEM:
            return "out of memory";
        case EBUR128_ERROR_INVALID_MODE:
            return "invalid mode";
        case EBUR128_ERROR_INVALID_CHANNEL_INDEX:
            return "invalid channel index";
        case EBUR128_ERROR_NO_CHANGE:
            return "no change";
        default:
            return "unknown error";
    }
}

}  // namespace

void LoudnessMeterError::write_text(std::string& out) const {
    out += "Loudness meter error in ";
    out += operation_;
    out += ": ";
    out += describe(code_);
    out += " (";
    out += std::to_string(code_);
    out += ")";
}

void LoudnessMeterError::write_debug(std::string& out) const {
    out += "LoudnessMeterError { operation: ";
    write_quoted(out, operation_);
    out += ", code: ";
    out += std::to_string(code_);
    out += " }";
}

}  // namespace razuvod::engine
