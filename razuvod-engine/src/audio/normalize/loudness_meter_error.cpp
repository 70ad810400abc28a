/*
 * Maps libebur128 return codes to text and hands that lookup to FailedCallError together with the
 * operation and the code.
 */
#include "audio/normalize/loudness_meter_error.hpp"

#include <ebur128.h>

namespace razuvod::engine {
namespace {

const char* describe_meter_code(int code) {
    switch (code) {
        case EBUR128_ERROR_NOMEM:
            return "out of memory";
        case EBUR128_ERROR_INVALID_MODE:
            return "invalid mode";
        case EBUR128_ERROR_INVALID_CHANNEL_INDEX:
            return "invalid channel index";
        case EBUR128_ERROR_NO_CHANGE:
            return "no change";
        // Codes outside the four above, EBUR128_SUCCESS included, still get a text, so the lookup
        // never returns null.
        default:
            return "unknown error";
    }
}

}  // namespace

LoudnessMeterError::LoudnessMeterError(std::string operation, int code)
    : FailedCallError("Loudness meter", "LoudnessMeterError", describe_meter_code,
                      std::move(operation), code) {}

}  // namespace razuvod::engine
