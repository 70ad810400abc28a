/*
 * Renders the separator's tuning as one line of text for the debug output, turning the optional
 * and the flags into words before a single format call.
 */
#include "transcript_data/speaker_diarization/separator/vbhmm/vbhmm_config.hpp"

#include <fmt/format.h>

#include "transcript_data/data/debug_forms.hpp"

namespace razuvod::engine {

// Appends to out without clearing it, so VbHmmSeparator::write_debug can embed the result in its
// own text.
void VbHmmConfig::write_debug(std::string& out) const {
    const auto flag = [](bool value) { return value ? "true" : "false"; };
    // The default of 30 prints as Some(30), an absent length as None.
    const std::string tail =
        resegment_tail_len ? fmt::format("Some({})", *resegment_tail_len) : "None";
    // Arguments fill the placeholders by position, so a new field needs its name and its argument
    // at the same place in both lists. Doubled braces print as single ones.
    fmt::format_to(
        std::back_inserter(out),
        "VbHmmConfig {{ switch_prob: {}, stable_match_threshold: {}, "
        "resegment_chunk_size: {}, resegment_tail_len: {}, emission_alpha: {}, "
        "unknown_min_duration: {}, adaptive_radius_enabled: {}, adaptive_radius_z: {}, "
        "adaptive_radius_margin: {}, adaptive_radius_min_points: {}, var_epsilon: {}, "
        "split_enabled: {}, split_min_cluster_size: {}, split_min_each_size: {}, "
        "split_wcss_reduction_ratio: {}, split_min_center_cos_dist: {}, "
        "split_max_per_resegment: {}, split_kmeans_iters: {} }}",
        f32_debug(switch_prob), f32_debug(stable_match_threshold), resegment_chunk_size, tail,
        f32_debug(emission_alpha), unknown_min_duration, flag(adaptive_radius_enabled),
        f32_debug(adaptive_radius_z), f32_debug(adaptive_radius_margin), adaptive_radius_min_points,
        f32_debug(var_epsilon), flag(split_enabled), split_min_cluster_size, split_min_each_size,
        f32_debug(split_wcss_reduction_ratio), f32_debug(split_min_center_cos_dist),
        split_max_per_resegment, split_kmeans_iters);
}

}  // namespace razuvod::engine
