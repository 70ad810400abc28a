/*
 * Accepts only rates within the inclusive bounds of the header; the signed 64-bit comparison makes
 * zero and negative rates fail as well.
 */
#include "audio/decoder/sample_rate_limit.hpp"

#include <string>

#include "error/engine_error.hpp"

namespace razuvod::engine {

Result<void> check_sample_rate(std::int64_t rate) {
    if (rate < MIN_DECODED_SAMPLE_RATE || rate > MAX_DECODED_SAMPLE_RATE)
        return fail(EngineError::audio_decoding("Unsupported sample rate: " + std::to_string(rate) +
                                                " Hz"));
    return {};
}

}  // namespace razuvod::engine
