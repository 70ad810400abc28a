#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace razuvod::engine {

// The VB-HMM separator's tuning. The defaults are the values the system uses.
struct VbHmmConfig {
    // Probability of a speaker change between two consecutive chunks in the Viterbi model;
    // clamped to 1e-6 … 0.999999 when used.
    float switch_prob = 0.1f;
    // Largest cosine distance at which the nearest speaker accepts a chunk; also the reference
    // point of the unknown state's emission.
    float stable_match_threshold = 0.25f;
    // Resegment after every this many added chunks; 0 means never.
    std::size_t resegment_chunk_size = 5;
    // The Viterbi pass re-decodes only this many of the latest chunks; none means all.
    std::optional<std::size_t> resegment_tail_len = 30;
    // Scale of the Viterbi emission scores; √max(alpha, 1) is the temperature of the
    // candidate probabilities.
    float emission_alpha = 3.0f;
    // A run of at least this many consecutive unknown chunks becomes a new speaker.
    std::size_t unknown_min_duration = 3;
    // Per-speaker acceptance radius: mean + z·σ of the speaker's chunk distances, for speakers
    // with enough chunks; the radius plus the margin tightens the acceptance threshold.
    bool adaptive_radius_enabled = true;
    float adaptive_radius_z = 4.0f;
    float adaptive_radius_margin = 0.01f;
    std::size_t adaptive_radius_min_points = 5;
    // Added to each per-dimension variance in the Gaussian emission.
    float var_epsilon = 5e-5f;
    // Splitting a speaker that holds two voices: candidates have at least min_cluster_size
    // chunks, both halves at least min_each_size, the within-cluster distance sum must fall by
    // the reduction ratio and the halves' centres lie at least min_center_cos_dist apart.
    bool split_enabled = true;
    std::size_t split_min_cluster_size = 8;
    std::size_t split_min_each_size = 3;
    float split_wcss_reduction_ratio = 0.25f;
    float split_min_center_cos_dist = 0.12f;
    std::size_t split_max_per_resegment = 1;
    // Iterations of two-means refinement; 0 disables splitting in effect.
    std::size_t split_kmeans_iters = 5;

    // "VbHmmConfig { switch_prob: 0.1, ... }" with every field.
    void write_debug(std::string& out) const;
};

}  // namespace razuvod::engine
