/*
 * Renders the transducer's four paths as one line of text, each quoted and escaped by fmt's debug
 * format.
 */
#include "transcript_data/ort/common/ort_config.hpp"

#include <fmt/core.h>

namespace razuvod::engine {

std::string debug_string(const OrtReasonSpeechConfig& config) {
    return fmt::format(
        "OrtReasonSpeechConfig {{ encoder: {:?}, decoder: {:?}, joiner: {:?}, tokens: {:?} }}",
        config.encoder, config.decoder, config.joiner, config.tokens);
}

}  // namespace razuvod::engine
