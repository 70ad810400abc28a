#pragma once

#include <cstdint>
#include <string>

namespace razuvod::engine {

enum class DistanceMetric : std::uint8_t { Cosine };
enum class NnAlgorithm : std::uint8_t { KdTree };

// The online separator's tuning. The defaults are the values the system uses.
struct HdbscanMiniBatchConfigCS {
    // The mini-batch runs on every chunk_size-th added chunk; 0 means never.
    std::uint64_t chunk_size = 10;
    // HDBSCAN minimum cluster size.
    std::uint64_t min_cluster_size = 3;
    // HDBSCAN neighbour count for core distances; also the fewest micro-clusters a mini-batch
    // runs on.
    std::uint64_t min_samples = 3;
    // What the mini-batch clusters with; it always uses exactly these.
    DistanceMetric dist_metric = DistanceMetric::Cosine;
    NnAlgorithm nn_algorithm = NnAlgorithm::KdTree;
    // A micro-cluster with this many members accepts no further chunk.
    std::uint64_t micro_cluster_max_size = 1000;
    // Largest distance at which an embedding or a cluster centre matches a stable cluster, and
    // at which two stable clusters are merged.
    float stable_match_threshold = 0.6f;
    // Largest distance at which a chunk joins a micro-cluster.
    float micro_dist_threshold = 0.01f;

    // "HdbscanMiniBatchConfigCS { chunk_size: 10, ... }" with every field.
    void write_debug(std::string& out) const;
};

}  // namespace razuvod::engine
