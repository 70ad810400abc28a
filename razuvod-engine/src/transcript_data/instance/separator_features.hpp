#pragma once

#include <span>

#include "error_stack/result.hpp"
#include "transcript_data/speaker_diarization/separator/speaker_separator.hpp"

namespace razuvod::engine {

// The leading 256 values of a stored embedding, as the separator takes them; a shorter
// embedding fails with EngineError::InvalidParameter.
Result<SpeakerFeatures> separator_features(std::span<const float> embedding,
                                           Location where = std::source_location::current());

}  // namespace razuvod::engine
