// Micro-clusters and chunk averaging of the online separator.

#include <algorithm>

#include "transcript_data/speaker_diarization/hdbscan_micro/online_speaker_separator.hpp"

namespace razuvod::engine {

// Puts the chunk into the first micro-cluster, in index order, that is near enough and not full,
// or opens a new one at the end. Existing clusters never change their index here, so one map entry
// is all that needs writing.
void OnlineSpeakerSeparator::online_update_micro_clusters(ChunkId chunk_id,
                                                          std::span<const float> embedding) {
    const float threshold = config_.micro_dist_threshold;
    const std::uint64_t max_size = config_.micro_cluster_max_size;
    // First fit, not best fit.
    for (std::size_t i = 0; i < micro_clusters_.size(); ++i) {
        MicroCluster& cluster = micro_clusters_[i];
        std::vector<float>& centroid = cluster.centroid.vec;
        // A NaN distance joins nothing.
        if (!(dot_distance(centroid, embedding) <= threshold) || cluster.count >= max_size) {
            continue;
        }
        // The count before this chunk is the weight of the old centroid, so it must be read before
        // the increment below. With 3 members, a component of 0.8 and a new value of 0.4 give (0.4
        // + 0.8 · 3) / 4 = 0.7.
        const auto n = static_cast<float>(cluster.count);
        const std::size_t length = std::min(centroid.size(), embedding.size());
        for (std::size_t k = 0; k < length; ++k) {
            centroid[k] = (embedding[k] + centroid[k] * n) / (n + 1.0f);
        }
        cluster.centroid.update(centroid);
        cluster.count += 1;
        cluster.chunk_ids.push_back(chunk_id);
        chunk_to_mc_index_[chunk_id] = i;
        return;
    }
    // The embedding is already unit length: it is the centroid as given.
    MicroCluster cluster;
    cluster.centroid.vec.assign(embedding.begin(), embedding.end());
    cluster.count = 1;
    cluster.chunk_ids.push_back(chunk_id);
    chunk_to_mc_index_[chunk_id] = micro_clusters_.size();
    micro_clusters_.push_back(std::move(cluster));
}

// The plain mean, not scaled to unit length; callers wrap it in NormalizedVec. The result has
// PROJECTED_SIZE components, and an empty list gives zeros instead of dividing by 0.
std::vector<float> OnlineSpeakerSeparator::calc_average_embedding(
    const std::vector<ChunkId>& chunk_ids) const {
    std::vector<float> average(PROJECTED_SIZE, 0.0f);
    if (chunk_ids.empty()) {
        return average;
    }
    for (const ChunkId chunk_id : chunk_ids) {
        const auto stored = chunk_id_to_embedding_.find(chunk_id);
        if (stored == chunk_id_to_embedding_.end()) {
            continue;
        }
        const std::vector<float>& embedding = stored->second.vec;
        for (std::size_t k = 0; k < std::min(average.size(), embedding.size()); ++k) {
            average[k] += embedding[k];
        }
    }
    // Ids without an embedding count in the divisor.
    const auto count = static_cast<float>(chunk_ids.size());
    // With four ids of which one has no embedding, a component sum of 1.5 becomes 0.375, not 0.5.
    for (float& x : average) {
        x /= count;
    }
    return average;
}

std::vector<float> OnlineSpeakerSeparator::recalc_centroid_from_list(
    const std::vector<ChunkId>& chunk_ids) const {
    return calc_average_embedding(chunk_ids);
}

}  // namespace razuvod::engine
