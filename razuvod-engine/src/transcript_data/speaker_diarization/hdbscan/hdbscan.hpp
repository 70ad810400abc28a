#pragma once

// HDBSCAN over cosine distance: core distances, mutual reachability, a minimum spanning tree,
// the condensed cluster tree and excess-of-mass selection. Neighbours are found by exact
// brute force (at a few hundred dimensions a space-partitioning tree prunes nothing), over
// estimates of every distance from one matrix product, confirmed by exact distances, so the
// labels are those of the reference formulation with cluster-selection epsilon 0, no maximum
// cluster size and no single all-covering cluster.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "error_stack/result.hpp"

namespace razuvod::engine {

struct HdbscanParams {
    // The smallest group the condensed tree keeps as a cluster (at least 2).
    std::size_t min_cluster_size = 3;
    // The core distance of a point is its distance to its min_samples-th nearest point, the
    // point itself counted as the first (at least 1).
    std::size_t min_samples = 3;
};

inline constexpr std::int32_t HDBSCAN_NOISE = -1;

struct HdbscanClustering {
    // One per point: HDBSCAN_NOISE or a cluster 0 … k−1.
    std::vector<std::int32_t> labels;
    // One per cluster, in label order: the element-wise mean of its points.
    std::vector<std::vector<float>> centres;
};

// Clusters the points (all of one length, all values finite). Fails with an HdbscanError for
// parameters out of range, fewer points than min_samples, ragged points or a non-finite value.
Result<HdbscanClustering> hdbscan_cluster(std::span<const std::vector<float>> points,
                                          const HdbscanParams& params);

}  // namespace razuvod::engine
