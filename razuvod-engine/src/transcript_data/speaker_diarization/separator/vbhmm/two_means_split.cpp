/*
 * Decides whether one speaker's chunks fall into two groups and picks the group to move. The
 * weighted distance sum of the whole group around its mean is measured first; two seeded centres
 * are then refined by alternating assignment and re-centring, and the halves' sum is compared with
 * that first figure. The helpers share no state: they pass lists of indices into one points span,
 * so the indices returned follow the caller's order. A check that fails ends the proposal with
 * nullopt.
 */
#include "transcript_data/speaker_diarization/separator/vbhmm/two_means_split.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "transcript_data/speaker_diarization/separator/unit_length.hpp"
#include "transcript_data/speaker_diarization/separator/vbhmm/vbhmm_separator.hpp"

namespace razuvod::engine {
namespace {

using Members = std::vector<std::size_t>;

float distance(std::span<const float> a, std::span<const float> b) {
    return VbHmmSeparator::cosine_distance(a, b);
}

// The unit-length weighted mean of the members; nothing when their weights sum to 0 or less.
std::optional<std::vector<float>> unit_weighted_mean(std::span<const SplitPoint> points,
                                                     const Members& members) {
    // The first point sets the dimension, so points must not be empty and each features span must
    // be at least that long. Features (1, 0) with weight 3 and (0, 1) with weight 1 sum to (3, 1),
    // average to (0.75, 0.25) and scale to about (0.95, 0.32).
    std::vector<float> sum(points.front().features.size(), 0.0f);
    float total_weight = 0.0f;
    for (const std::size_t i : members) {
        const SplitPoint& point = points[i];
        for (std::size_t d = 0; d < sum.size(); ++d) {
            sum[d] += point.weight * point.features[d];
        }
        total_weight += point.weight;
    }
    if (!(total_weight > 0.0f)) {
        return std::nullopt;
    }
    for (float& x : sum) {
        x /= total_weight;
    }
    return unit_length_copy(sum);
}

// The point farthest from the centre; the first one wins ties.
std::size_t farthest_from(std::span<const SplitPoint> points, std::span<const float> centre) {
    std::size_t farthest = 0;
    // Starts below the range of cosine distances, so even a point at distance 0 replaces it; a NaN
    // distance is passed over.
    float largest = -1.0f;
    for (std::size_t i = 0; i < points.size(); ++i) {
        const float d = distance(points[i].features, centre);
        if (d > largest) {
            largest = d;
            farthest = i;
        }
    }
    return farthest;
}

float weighted_distance_sum(std::span<const SplitPoint> points, const Members& members,
                            std::span<const float> centre) {
    float sum = 0.0f;
    for (const std::size_t i : members) {
        sum += points[i].weight * distance(points[i].features, centre);
    }
    return sum;
}

Members all_of(std::span<const SplitPoint> points) {
    Members members(points.size());
    for (std::size_t i = 0; i < members.size(); ++i) {
        members[i] = i;
    }
    return members;
}

}  // namespace

std::optional<std::vector<std::size_t>> propose_two_means_split(std::span<const SplitPoint> points,
                                                                const VbHmmConfig& config) {
    // The empty test stands on its own because a minimum cluster size of 0 would otherwise let
    // points[0] be read from an empty span.
    if (points.empty() || points.size() < config.split_min_cluster_size) {
        return std::nullopt;
    }
    const Members everyone = all_of(points);
    // With no positive total weight the centre is all zeros, which only has to carry the code to
    // the check on wcss_whole.
    const std::vector<float> centre = unit_weighted_mean(points, everyone)
                                          .value_or(std::vector<float>(points[0].features.size()));
    const float wcss_whole = weighted_distance_sum(points, everyone, centre);
    // wcss_whole is the divisor of the reduction below, so a group that is already tight, or whose
    // sum is NaN or infinite, stays whole.
    if (!std::isfinite(wcss_whole) || !(wcss_whole > 1e-8f)) {
        return std::nullopt;
    }

    const std::size_t seed1 = farthest_from(points, centre);
    std::vector<float> centre1 = unit_length_copy(points[seed1].features);
    const std::size_t seed2 = farthest_from(points, centre1);
    if (seed2 == seed1) {
        return std::nullopt;
    }
    std::vector<float> centre2 = unit_length_copy(points[seed2].features);

    // Without a pass both halves would stay empty: wcss_split would be 0, the reduction a perfect
    // 1, and a split_min_each_size of 0 would let an empty half through.
    if (config.split_kmeans_iters == 0) {
        return std::nullopt;
    }
    Members half1;
    Members half2;
    for (std::size_t iteration = 0; iteration < config.split_kmeans_iters; ++iteration) {
        half1.clear();
        half2.clear();
        for (std::size_t i = 0; i < points.size(); ++i) {
            const bool nearer_first =
                distance(points[i].features, centre1) <= distance(points[i].features, centre2);
            (nearer_first ? half1 : half2).push_back(i);
        }
        if (half1.empty() || half2.empty()) {
            return std::nullopt;
        }
        // A half without positive weight keeps its previous centre. Re-centring ends each pass, so
        // after the loop the centres belong to the final halves.
        if (auto mean = unit_weighted_mean(points, half1)) {
            centre1 = std::move(*mean);
        }
        if (auto mean = unit_weighted_mean(points, half2)) {
            centre2 = std::move(*mean);
        }
    }
    if (half1.size() < config.split_min_each_size || half2.size() < config.split_min_each_size) {
        return std::nullopt;
    }

    const float wcss_split = weighted_distance_sum(points, half1, centre1) +
                             weighted_distance_sum(points, half2, centre2);
    // The share of the whole sum that splitting removes: 2.0 falling to 1.4 gives 0.3, which
    // passes a ratio of 0.25, while 1.6 gives 0.2 and fails.
    const float reduction = std::max((wcss_whole - wcss_split) / wcss_whole, 0.0f);
    // Written as negated >= so that a NaN on either side rejects the split.
    if (!(reduction >= config.split_wcss_reduction_ratio) ||
        !(distance(centre1, centre2) >= config.split_min_center_cos_dist)) {
        return std::nullopt;
    }
    return distance(centre1, centre) > distance(centre2, centre) ? half1 : half2;
}

}  // namespace razuvod::engine
