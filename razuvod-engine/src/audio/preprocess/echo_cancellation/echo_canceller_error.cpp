#include "audio/preprocess/echo_cancellation/echo_canceller_error.hpp"

namespace razuvod::engine {
namespace {

// The codes of webrtc::AudioProcessing::Error.
const char* describe(int code) {
    switch (code) {
        case -1:
            return "unspecified error";
        case -2:
            return "creation failed";
        case -3:
            return "unsupported component";
        case -4:
            return "unsupported function";
        case -5:
            return "null pointer";
        case -6:
            return "bad parameter";
        case -7:
            return "bad sample rate";
        case -8:
            return "bad data length";
        case -9:
            return "bad number of channels";
        case -10:
            return "file error";
        case -11:
            return "stream parameter not set";
        case -12:
            return "not enabled";
        case -13:
            return "stream parameter out of range";
        default:
            return "unknown error";
    }
}

}  // namespace

void EchoCancellerError::write_text(std::string& out) const {
    out += "Echo canceller error in ";
    out += operation_;
    out += ": ";
    out += describe(code_);
    out += " (";
    out += std::to_string(code_);
    out += ")";
}

void EchoCancellerError::write_debug(std::string& out) const {
    out += "EchoCancellerError { operation: ";
    write_quoted(out, operation_);
    out += ", code: ";
    out += std::to_string(code_);
    out += " }";
}

}  // namespace razuvod::engine
