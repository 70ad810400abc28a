#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "transcript_data/speaker_diarization/separator/vbhmm/vbhmm_config.hpp"

namespace razuvod::engine {

// One chunk of a speaker: its unit-length features and its weight in the speaker model.
struct SplitPoint {
    std::span<const float> features;
    float weight = 1.0f;
};

// Whether one speaker's chunks hold two voices. Seeds two centres at the points farthest apart
// (farthest from the group centre, then farthest from that one), refines them by weighted
// two-means and accepts the split when both halves are large enough, the within-cluster distance
// sum falls by the configured ratio and the centres lie far enough apart.
//
// Answers the indices of the half that moves to a new speaker (the one whose centre lies farther
// from the group centre; the second half on a tie), in point order, or nothing when the group
// stays whole.
std::optional<std::vector<std::size_t>> propose_two_means_split(std::span<const SplitPoint> points,
                                                                const VbHmmConfig& config);

}  // namespace razuvod::engine
