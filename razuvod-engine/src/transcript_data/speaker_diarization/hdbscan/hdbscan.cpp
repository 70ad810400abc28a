/*
 * Runs the clustering from raw points to labels and centres. The input is checked first, since the
 * later steps index and divide without checks of their own. A spanning tree over mutual
 * reachability then becomes single-linkage merges, which are condensed into clusters, and the
 * selected clusters give the labels from which the centres are averaged.
 */
#include "transcript_data/speaker_diarization/hdbscan/hdbscan.hpp"

#include <cmath>

#include "transcript_data/speaker_diarization/hdbscan/condensed_tree.hpp"
#include "transcript_data/speaker_diarization/hdbscan/distance_estimates.hpp"
#include "transcript_data/speaker_diarization/hdbscan/hdbscan_error.hpp"
#include "transcript_data/speaker_diarization/hdbscan/mutual_reachability.hpp"
#include "transcript_data/speaker_diarization/hdbscan/single_linkage.hpp"

namespace razuvod::engine {
namespace {

// Stops at the first problem. The error carries the offending parameter, the number of points, or
// the index of the offending point, depending on its kind.
Result<void> check_input(std::span<const std::vector<float>> points, const HdbscanParams& params) {
    using Kind = HdbscanError::Kind;
    if (params.min_cluster_size < 2) {
        return fail(HdbscanError(Kind::InvalidParameter, params.min_cluster_size));
    }
    if (params.min_samples < 1) {
        return fail(HdbscanError(Kind::InvalidParameter, params.min_samples));
    }
    // min_samples is at least 1 by now, so an empty input fails here and front() below has a point
    // to return.
    if (points.size() < params.min_samples) {
        return fail(HdbscanError(Kind::TooFewPoints, points.size()));
    }
    for (std::size_t i = 0; i < points.size(); ++i) {
        if (points[i].size() != points.front().size()) {
            return fail(HdbscanError(Kind::RaggedPoints, i));
        }
        for (const float x : points[i]) {
            if (!std::isfinite(x)) {
                return fail(HdbscanError(Kind::NonFiniteValue, i));
            }
        }
    }
    return {};
}

// The element-wise mean of each label's points, in label order.
std::vector<std::vector<float>> label_centres(std::span<const std::vector<float>> points,
                                              const std::vector<std::int32_t>& labels) {
    std::vector<std::vector<float>> centres;
    std::vector<std::size_t> counts;
    for (std::size_t i = 0; i < points.size(); ++i) {
        if (labels[i] == HDBSCAN_NOISE) {
            continue;
        }
        const auto label = static_cast<std::size_t>(labels[i]);
        if (label >= centres.size()) {
            // Labels need not first appear in ascending order. If label 2 comes first, centres 0
            // and 1 are created as zeros and filled when their points turn up.
            centres.resize(label + 1, std::vector<float>(points[i].size(), 0.0f));
            counts.resize(label + 1, 0);
        }
        for (std::size_t k = 0; k < points[i].size(); ++k) {
            centres[label][k] += points[i][k];
        }
        ++counts[label];
    }
    for (std::size_t label = 0; label < centres.size(); ++label) {
        for (float& x : centres[label]) {
            // No count is zero: a selected cluster has at least min_cluster_size points below it,
            // and as none of its descendants is selected, they all take its label.
            x /= static_cast<float>(counts[label]);
        }
    }
    return centres;
}

// The mutual-reachability spanning tree; the estimates (n² floats) live only while it grows.
std::vector<SpanningEdge> spanning_tree(std::span<const std::vector<float>> points,
                                        std::size_t min_samples) {
    const CosinePoints cosine_points(points);
    const DistanceEstimates estimates(cosine_points);
    const std::vector<float> core = core_distances(cosine_points, estimates, min_samples);
    return mutual_reachability_tree(cosine_points, estimates, core);
}

}  // namespace

Result<HdbscanClustering> hdbscan_cluster(std::span<const std::vector<float>> points,
                                          const HdbscanParams& params) {
    RZ_TRY(check_input(points, params));
    const std::vector<LinkageMerge> merges =
        single_linkage(points.size(), spanning_tree(points, params.min_samples));
    const CondensedTree tree = condense_tree(merges, points.size(), params.min_cluster_size);

    HdbscanClustering clustering;
    clustering.labels = label_points(tree, select_clusters(tree));
    // The centres average the points as passed in, not the unit rows used for the distances, so
    // longer vectors weigh more and a centre need not have length 1.
    clustering.centres = label_centres(points, clustering.labels);
    return clustering;
}

}  // namespace razuvod::engine
