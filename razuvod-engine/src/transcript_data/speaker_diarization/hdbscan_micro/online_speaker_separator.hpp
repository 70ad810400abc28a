#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "transcript_data/speaker_diarization/hdbscan_micro/cluster_records.hpp"
#include "transcript_data/speaker_diarization/hdbscan_micro/hdbscan_config.hpp"
#include "transcript_data/speaker_diarization/hdbscan_micro/normalized_vec.hpp"
#include "transcript_data/speaker_diarization/hdbscan_micro/union_find.hpp"
#include "transcript_data/speaker_diarization/separator/speaker_separator.hpp"

namespace razuvod::engine {

// The online separator: HDBSCAN over micro-clusters with stable speaker ids. Chunks are kept at
// unit length and filed greedily into tight micro-clusters; every chunk_size-th chunk a
// mini-batch clusters the micro-cluster centroids, maps the clusters onto stable ids, merges
// stable ids that have come close (the smaller id stays), and moves every chunk to its nearest
// stable cluster. Until the first mini-batch that runs, chunks are labelled 0 and re-evaluated
// by it.
//
// Maps and sets are ordered by id, so runs are reproducible.
class OnlineSpeakerSeparator final : public SpeakerSeparator {
  public:
    explicit OnlineSpeakerSeparator(HdbscanMiniBatchConfigCS config);

    SpeakerId reserve_speaker_id() override;
    Result<SpeakerId> pre_add_features(ChunkId chunk_id, SpeakerFeatures features) override;
    std::size_t speaker_count() const override;
    std::optional<std::vector<float>> representative_embedding(SpeakerId speaker_id) const override;
    Result<void> finalize() override;
    Result<std::pair<SpeakerAssign, std::vector<ChunkAssignmentChange>>> add_features_with_chunk_id(
        ChunkId chunk_id, SpeakerFeatures features, std::optional<float> weight) override;
    Result<void> assign_features_to_speaker(SpeakerId speaker_id, ChunkId chunk_id,
                                            SpeakerFeatures features) override;
    Result<SpeakerId> new_speaker_for_chunk_id(ChunkId chunk_id) override;
    Result<SpeakerChangeResult> override_chunk_speaker(ChunkId chunk_id,
                                                       SpeakerId speaker_id) override;
    std::optional<SpeakerId> get_chunk_speaker(ChunkId chunk_id) const override;
    Result<SpeakerChangeResult> recalc_clusters() override;
    void write_debug(std::string& out) const override;

    // Files the chunk (already unit length) into the first micro-cluster within
    // micro_dist_threshold that is not full, or into a new one.
    void online_update_micro_clusters(ChunkId chunk_id, std::span<const float> embedding);
    // The element-wise sum of the chunks' stored embeddings divided by the number of ids (ids
    // without an embedding add nothing but count); 256 zeros for no ids. Not normalised.
    std::vector<float> calc_average_embedding(const std::vector<ChunkId>& chunk_ids) const;
    std::vector<float> recalc_centroid_from_list(const std::vector<ChunkId>& chunk_ids) const;

    // What a mini-batch that ended the initial state found for the chunks collected during it.
    struct InitialReevaluation {
        std::vector<ChunkAssignmentChange> changes;
        // Each change's new speaker, in order.
        std::vector<SpeakerId> new_speaker_ids;
    };
    // The mini-batch without the final re-evaluation of every chunk; nothing when fewer
    // micro-clusters than min_samples exist, or when it re-evaluated no initial chunks.
    std::optional<InitialReevaluation> run_minibatch_update();

    struct RecalcResult {
        std::vector<ChunkAssignmentChange> changes;
        std::set<SpeakerId> new_speaker_ids;
    };
    // The mini-batch, then every stored chunk moved to the root of its nearest stable cluster
    // within stable_match_threshold; nothing when no chunk changed speaker.
    std::optional<RecalcResult> run_minibatch_update_and_reeval();

    const HdbscanMiniBatchConfigCS& config() const noexcept { return config_; }
    const std::vector<MicroCluster>& micro_clusters() const noexcept { return micro_clusters_; }
    const std::vector<StableClusterInfo>& stable_clusters() const noexcept {
        return stable_clusters_;
    }
    const UnionFind& union_find() const noexcept { return union_find_; }
    const std::vector<std::pair<SpeakerId, SpeakerId>>& merges() const noexcept { return merges_; }
    const std::set<SpeakerId>& registered_speaker_ids() const noexcept {
        return registered_speaker_ids_;
    }
    bool is_initial_state() const noexcept { return is_initial_state_; }

  private:
    friend struct OnlineSeparatorTestAccess;

    // The stored embedding, or an empty span (distance 1 from everything).
    std::span<const float> embedding_of(ChunkId chunk_id) const;
    SpeakerId speaker_of(ChunkId chunk_id) const;
    // The index of the first stable cluster entry carrying exactly this id.
    std::optional<std::size_t> first_stable_cluster(SpeakerId speaker_id) const;
    // Drops a speaker no chunk uses: its references, stable clusters and registrations.
    void forget_speaker(SpeakerId speaker_id);

    // Mini-batch steps (minibatch.cpp).
    void cluster_micro_clusters();
    void rebuild_stable_clusters();
    std::optional<InitialReevaluation> reevaluate_initial_chunks();

    // The two ways an override divides the chunk's micro-cluster (chunk_override.cpp).
    void split_off_chunk(std::size_t mc_index, const MicroCluster& old_cluster, ChunkId chunk_id);
    void split_by_reference(std::size_t mc_index, const MicroCluster& old_cluster, ChunkId chunk_id,
                            SpeakerId new_speaker_id, ChunkId reference_chunk);

    UnionFind union_find_;
    std::vector<MicroCluster> micro_clusters_;
    std::map<ChunkId, std::uint64_t> chunk_to_mc_index_;
    std::vector<StableClusterInfo> stable_clusters_;
    SpeakerId next_stable_id_ = 1;
    std::map<SpeakerId, std::vector<ChunkId>> manual_assigned_reference_;
    HdbscanMiniBatchConfigCS config_;
    std::vector<std::pair<SpeakerId, SpeakerId>> merges_;
    std::map<ChunkId, NormalizedVec> chunk_id_to_embedding_;
    std::map<ChunkId, SpeakerId> chunk_id_to_speaker_;
    // Not changed after construction; part of the debug form only.
    std::uint64_t next_chunk_id_ = 1;
    // Chunks added through add_features_with_chunk_id.
    std::uint64_t current_index_ = 0;
    std::set<SpeakerId> registered_speaker_ids_;
    bool is_initial_state_ = true;
    float original_micro_dist_threshold_;
    std::vector<ChunkId> initial_chunk_ids_;
    // Ids already reported to the caller as new.
    std::set<SpeakerId> gui_notified_speaker_ids_;
};

}  // namespace razuvod::engine
