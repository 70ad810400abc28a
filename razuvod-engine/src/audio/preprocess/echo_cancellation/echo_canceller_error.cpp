/*
 * Gives the echo canceller's failure codes their wording: the constructor hands the shared base
 * class a lookup function along with the operation and the code.
 */
#include "audio/preprocess/echo_cancellation/echo_canceller_error.hpp"

namespace razuvod::engine {
namespace {

// The codes of webrtc::AudioProcessing::Error.
const char* describe_processing_code(int code) {
    // Every branch returns a string literal, so the pointer stays valid and needs no freeing.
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
        // A delay outside 0 to 500 ms given to set_delay_ms is reported with this code.
        case -13:
            return "stream parameter out of range";
        // Also takes 0 and positive codes, so the result is never null.
        default:
            return "unknown error";
    }
}

}  // namespace

EchoCancellerError::EchoCancellerError(std::string operation, int code)
    : FailedCallError("Echo canceller", "EchoCancellerError", describe_processing_code,
                      std::move(operation), code) {}

}  // namespace razuvod::engine
