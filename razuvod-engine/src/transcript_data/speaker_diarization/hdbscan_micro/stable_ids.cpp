/*
 * Ties short-lived cluster labels and single embeddings to lasting speaker ids by nearest
 * centroid. Each lookup scans the stable clusters and accepts the nearest within an inclusive
 * threshold, then answers with its union-find root. Mapping local labels also refreshes or adds
 * stable clusters, whereas merging only joins ids in the union-find and logs the pairs. Entries
 * therefore keep their original ids, and callers must resolve them through the union-find.
 */
#include "transcript_data/speaker_diarization/hdbscan_micro/stable_ids.hpp"

#include <limits>
#include <optional>

#include "log/log.hpp"
#include "transcript_data/speaker_diarization/hdbscan_micro/online_log.hpp"

namespace razuvod::engine {
namespace {

// The index stays empty if there are no entries or no distance compares smaller, for instance when
// all are NaN.
struct NearestEntry {
    std::optional<std::size_t> index;
    float distance = std::numeric_limits<float>::max();
};

// Only a strictly smaller distance replaces the choice: ties keep the earlier entry and a NaN
// never wins.
NearestEntry nearest_entry(const std::vector<StableClusterInfo>& stable_clusters,
                           const NormalizedVec& v) {
    NearestEntry nearest;
    for (std::size_t i = 0; i < stable_clusters.size(); ++i) {
        const float distance = dot_distance(stable_clusters[i].centroid.vec, v.vec);
        if (distance < nearest.distance) {
            nearest = {i, distance};
        }
    }
    return nearest;
}

}  // namespace

SpeakerId find_closest_stable_id(const std::vector<StableClusterInfo>& stable_clusters,
                                 UnionFind& union_find, const NormalizedVec& e, float threshold) {
    if (stable_clusters.empty()) {
        return UNKNOWN_SPEAKER;
    }
    const NearestEntry nearest = nearest_entry(stable_clusters, e);
    if (nearest.index && nearest.distance <= threshold) {
        return union_find.find(stable_clusters[*nearest.index].stable_id);
    }
    RZ_TRACE(ONLINE_SEPARATOR_LOG_TARGET,
             "距離が閾値（{}）より大きい（{}）ため、新しいクラスタが必要", threshold,
             nearest.distance);
    return UNKNOWN_SPEAKER;
}

std::map<std::int32_t, std::uint64_t> map_local_labels_to_stable_ids(
    const std::map<std::int32_t, NormalizedVec>& local,
    std::vector<StableClusterInfo>& stable_clusters, std::uint64_t& next_stable_id,
    UnionFind& union_find, float threshold) {
    std::map<std::int32_t, std::uint64_t> label_map;
    for (const auto& [label, centroid] : local) {
        if (label < 0) {
            // Negative labels are HDBSCAN's noise: they get the largest 64-bit value as a marker
            // and create no stable cluster.
            label_map[label] = std::numeric_limits<std::uint64_t>::max();
            continue;
        }
        // Entries added or refreshed for earlier labels take part too, so two local labels can end
        // up on the same stable id.
        const NearestEntry nearest = nearest_entry(stable_clusters, centroid);
        if (nearest.index && nearest.distance <= threshold) {
            StableClusterInfo& entry = stable_clusters[*nearest.index];
            label_map[label] = union_find.find(entry.stable_id);
            // The centroid moves to the new position outright, without averaging; the entry keeps
            // its own id even if the label got another root.
            entry.centroid = centroid;
            continue;
        }
        const SpeakerId id = next_stable_id++;
        stable_clusters.push_back({id, centroid});
        label_map[label] = id;
    }
    return label_map;
}

void merge_close_stable_clusters(const std::vector<StableClusterInfo>& stable_clusters,
                                 UnionFind& union_find, float threshold,
                                 std::vector<std::pair<SpeakerId, SpeakerId>>& merges) {
    for (std::size_t i = 0; i < stable_clusters.size(); ++i) {
        for (std::size_t j = i + 1; j < stable_clusters.size(); ++j) {
            // A NaN distance never merges.
            if (!(dot_distance(stable_clusters[i].centroid.vec, stable_clusters[j].centroid.vec) <=
                  threshold)) {
                continue;
            }
            const SpeakerId root_i = union_find.find(stable_clusters[i].stable_id);
            const SpeakerId root_j = union_find.find(stable_clusters[j].stable_id);
            // Skips pairs already joined through others: if 1, 2 and 3 are all close, (1, 2) and
            // (1, 3) are recorded and 2 with 3 adds nothing.
            if (root_i != root_j) {
                union_find.unite(root_i, root_j);
                merges.emplace_back(root_i, root_j);
            }
        }
    }
}

}  // namespace razuvod::engine
