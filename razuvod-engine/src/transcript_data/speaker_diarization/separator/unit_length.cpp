/*
 * Scales a vector to length 1 in a copy, so (3, 4) with squared norm 25 becomes (0.6, 0.8).
 */
#include "transcript_data/speaker_diarization/separator/unit_length.hpp"

#include <cmath>

namespace razuvod::engine {

std::vector<float> unit_length_copy(std::span<const float> values) {
    std::vector<float> copy(values.begin(), values.end());
    float squared_norm = 0.0f;
    for (const float x : copy) {
        squared_norm += x * x;
    }
    // The comparison is also false for NaN, so such input comes back unscaled.
    if (squared_norm > 0.0f) {
        const float norm = std::sqrt(squared_norm);
        for (float& x : copy) {
            x /= norm;
        }
    }
    return copy;
}

}  // namespace razuvod::engine
