/*
 * Appends the configuration to the caller's string as one line of debug text, leaving what is
 * already there; the floats go through f32_debug.
 */
#include "transcript_data/speaker_diarization/hdbscan_micro/hdbscan_config.hpp"

#include <fmt/format.h>

#include <iterator>

#include "transcript_data/data/debug_forms.hpp"

namespace razuvod::engine {

// The metric and algorithm names are fixed text, so a second enumerator in either type needs a
// change here too.
void HdbscanMiniBatchConfigCS::write_debug(std::string& out) const {
    // Each enumeration has a single choice.
    fmt::format_to(std::back_inserter(out),
                   "HdbscanMiniBatchConfigCS {{ chunk_size: {}, min_cluster_size: {}, "
                   "min_samples: {}, dist_metric: Cosine, nn_algorithm: KdTree, "
                   "micro_cluster_max_size: {}, stable_match_threshold: {}, "
                   "micro_dist_threshold: {} }}",
                   chunk_size, min_cluster_size, min_samples, micro_cluster_max_size,
                   f32_debug(stable_match_threshold), f32_debug(micro_dist_threshold));
}

}  // namespace razuvod::engine
