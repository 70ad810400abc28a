/*
 * Holds embeddings at unit length, so that one minus the plain dot product serves as their cosine
 * distance.
 */
#include "transcript_data/speaker_diarization/hdbscan_micro/normalized_vec.hpp"

#include <algorithm>

#include "transcript_data/speaker_diarization/separator/unit_length.hpp"

namespace razuvod::engine {

NormalizedVec::NormalizedVec(std::span<const float> values) : vec(unit_length_copy(values)) {}

void NormalizedVec::update(std::span<const float> values) {
    vec = unit_length_copy(values);
}

float dot_distance(std::span<const float> a, std::span<const float> b) {
    const std::size_t length = std::min(a.size(), b.size());
    float dot = 0.0f;
    for (std::size_t k = 0; k < length; ++k) {
        dot += a[k] * b[k];
    }
    // For unit vectors: 0 for the same direction, 1 for orthogonal, 2 for opposite.
    return 1.0f - dot;
}

}  // namespace razuvod::engine
