/*
 * Cuts a stored embedding down to the leading values that the separator works on.
 */
#include "transcript_data/instance/separator_features.hpp"

#include <fmt/format.h>

#include "error/engine_error.hpp"

namespace razuvod::engine {

Result<SpeakerFeatures> separator_features(std::span<const float> embedding, Location where) {
    // first<PROJECTED_SIZE>() is undefined on a shorter span, so the size is checked before it.
    if (embedding.size() < PROJECTED_SIZE) {
        return fail(EngineError::invalid_parameter(fmt::format("embedding of {} values, {} needed",
                                                               embedding.size(), PROJECTED_SIZE)),
                    where);
    }
    return embedding.first<PROJECTED_SIZE>();
}

}  // namespace razuvod::engine
