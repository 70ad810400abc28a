#pragma once

// The condensed cluster tree, excess-of-mass selection and the labelling of the points.
// Lambdas are 1 / distance (infinite at distance 0), in double precision.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "transcript_data/speaker_diarization/hdbscan/single_linkage.hpp"

namespace razuvod::engine {

struct CondensedCluster {
    // The cluster it split from; the root (cluster 0) is its own parent.
    std::size_t parent = 0;
    // The lambda at which it split from its parent (0 for the root).
    double birth_lambda = 0.0;
    std::size_t size = 0;
};

struct PointExit {
    // The cluster the point falls out of, and when.
    std::size_t cluster = 0;
    double lambda = 0.0;
};

// Clusters are numbered in breadth-first order of the dendrogram, so a child's number is
// always above its parent's.
struct CondensedTree {
    std::vector<CondensedCluster> clusters;
    std::vector<PointExit> points;
};

// Walks the dendrogram of n points from its root: a split where both sides hold at least
// min_cluster_size points gives two new clusters; a smaller side's points fall out of the
// current cluster at the split's lambda while the larger side carries on as that cluster.
CondensedTree condense_tree(std::span<const LinkageMerge> merges, std::size_t n,
                            std::size_t min_cluster_size);

// Each cluster's excess of mass: the sum over its points of (exit lambda − birth lambda), with
// a child cluster counting as its size times (its birth lambda − this birth lambda).
std::vector<double> cluster_stabilities(const CondensedTree& tree);

// Excess-of-mass selection from the leaves up: a cluster is kept unless its child clusters
// together are more stable; keeping a cluster drops its descendants. The root is never kept.
std::vector<bool> select_clusters(const CondensedTree& tree);

// Each point's label: the selected cluster it lies in (numbered 0 … k−1 in cluster order), or
// noise.
std::vector<std::int32_t> label_points(const CondensedTree& tree,
                                       const std::vector<bool>& selected);

}  // namespace razuvod::engine
