#pragma once

// Matching embeddings and cluster centres to stable speaker ids, and merging stable ids whose
// centres have come close.

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "transcript_data/speaker_diarization/hdbscan_micro/cluster_records.hpp"
#include "transcript_data/speaker_diarization/hdbscan_micro/union_find.hpp"

namespace razuvod::engine {

// The root stable id of the entry nearest to e, or 0 when the list is empty or the nearest
// entry is farther than the threshold. Of equally near entries the earlier wins.
SpeakerId find_closest_stable_id(const std::vector<StableClusterInfo>& stable_clusters,
                                 UnionFind& union_find, const NormalizedVec& e, float threshold);

// Maps each local cluster label to a stable id, label by label in increasing order: a centre
// within the threshold of its nearest entry takes that entry's root and overwrites the entry's
// centroid with itself (a later label compares against it); any other centre founds a new id
// and entry. Negative labels map to the largest id.
std::map<std::int32_t, std::uint64_t> map_local_labels_to_stable_ids(
    const std::map<std::int32_t, NormalizedVec>& local,
    std::vector<StableClusterInfo>& stable_clusters, std::uint64_t& next_stable_id,
    UnionFind& union_find, float threshold);

// Unites the roots of every two entries (earlier, later) whose centroids lie within the
// threshold, appending each union as (root of the earlier, root of the later) to `merges`.
void merge_close_stable_clusters(const std::vector<StableClusterInfo>& stable_clusters,
                                 UnionFind& union_find, float threshold,
                                 std::vector<std::pair<SpeakerId, SpeakerId>>& merges);

}  // namespace razuvod::engine
