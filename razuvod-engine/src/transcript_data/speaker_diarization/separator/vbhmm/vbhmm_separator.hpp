#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "transcript_data/speaker_diarization/separator/speaker_separator.hpp"
#include "transcript_data/speaker_diarization/separator/vbhmm/cosine_distance_cache.hpp"
#include "transcript_data/speaker_diarization/separator/vbhmm/vbhmm_config.hpp"

namespace razuvod::engine {

// The default speaker separator. Each speaker is modelled by the weighted mean of its chunks'
// unit-length embeddings, a per-dimension variance and an adaptive acceptance radius. A new
// chunk goes to the nearest speaker or to the unknown speaker 0; every few chunks a Viterbi
// pass over a hidden Markov model of the speakers re-decodes the latest chunks, long unknown
// stretches become new speakers and a speaker holding two voices is split. Manual assignments
// lock their chunks against all of this.
//
// Maps are ordered by id: where two speakers tie (nearest centroid at equal distance) the
// lowest id wins, and speaker groups are visited by ascending id, so runs are reproducible.
class VbHmmSeparator final : public SpeakerSeparator {
  public:
    // An empty separator. A cache capacity of 0 switches the distance cache off (benchmarks).
    explicit VbHmmSeparator(VbHmmConfig config,
                            std::size_t cos_cache_capacity = COS_CACHE_CAPACITY);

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

    // 1 − a·b / max(|a|·|b|, 1e-8) over the positions of a; two empty lists are 1 apart.
    static float cosine_distance(std::span<const float> a, std::span<const float> b);
    // The distance of a stored chunk to a modelled speaker's centroid, through the cache. The
    // chunk must have features and the speaker a centroid.
    float cosine_distance_cached_for_cid_sid(ChunkId chunk_id, SpeakerId speaker_id);

    // Rebuilds centroids, means, variances, fingerprints and radii from the assignments.
    void update_centroids();
    // Re-decodes the speakers of the last `tail` chunks of the arrival order (all when absent).
    void run_viterbi_update_assignments(std::optional<std::size_t> tail);
    // Viterbi passes, unknown-stretch promotion and splitting; answers every listed chunk whose
    // speaker differs from before the call.
    std::vector<ChunkAssignmentChange> resegment_and_collect_changes();

    std::uint64_t cos_cache_hits() const noexcept { return cos_cache_.hits(); }
    std::uint64_t cos_cache_misses() const noexcept { return cos_cache_.misses(); }

  private:
    struct Nearest {
        std::optional<SpeakerId> speaker_id;
        float distance = std::numeric_limits<float>::max();
    };

    // Stores the chunk's unit-length features; answers whether the chunk was new.
    bool store_features(ChunkId chunk_id, SpeakerFeatures features);
    SpeakerId take_next_speaker_id();
    SpeakerId speaker_of(ChunkId chunk_id) const;
    float weight_of(ChunkId chunk_id) const;
    // A choice made by hand: a real speaker counts as told to the caller and locks the chunk;
    // speaker 0 removes the chunk's lock.
    void set_lock(ChunkId chunk_id, SpeakerId speaker_id);
    // Speakers that have a centroid, ascending.
    std::vector<SpeakerId> modelled_speakers() const;
    void forget_speaker(SpeakerId speaker_id);

    // The speaker whose centroid is nearest by distance_to(speaker, centroid): only a strictly
    // smaller distance replaces the choice, so the lowest id wins ties.
    template <class DistanceTo>
    Nearest nearest_speaker(DistanceTo&& distance_to) const {
        Nearest nearest;
        for (const auto& [speaker_id, centroid] : centroid_by_speaker_) {
            const float distance = distance_to(speaker_id, centroid);
            if (distance < nearest.distance) {
                nearest = {speaker_id, distance};
            }
        }
        return nearest;
    }
    // The largest distance at which the nearest speaker accepts a chunk:
    // stable_match_threshold, tightened by that speaker's adaptive radius.
    float acceptance_threshold(std::optional<SpeakerId> nearest) const;
    std::vector<SpeakerCandidate> candidates_for(std::span<const float> unit_features) const;

    // The Viterbi emission score of the chunk in one state (viterbi.cpp).
    float emission_score(ChunkId chunk_id, SpeakerId state, const Nearest& nearest);

    // Resegmentation steps (resegmentation.cpp); each answers whether it changed a speaker.
    bool promote_unknown_stretches();
    bool split_speakers();
    bool split_group(const std::vector<ChunkId>& group);

    VbHmmConfig config_;
    std::vector<ChunkId> order_;
    std::map<ChunkId, std::vector<float>> embedding_by_chunk_;
    std::map<ChunkId, SpeakerId> chunk_speaker_;
    std::map<ChunkId, float> weight_by_chunk_;
    std::map<SpeakerId, std::vector<float>> centroid_by_speaker_;
    std::map<SpeakerId, std::vector<float>> var_by_speaker_;
    std::map<SpeakerId, std::vector<float>> mean_by_speaker_;
    std::set<SpeakerId> registered_speaker_ids_;
    SpeakerId next_speaker_id_ = 1;
    std::size_t current_count_ = 0;
    std::map<SpeakerId, float> gating_radius_by_speaker_;
    std::map<ChunkId, SpeakerId> locked_by_chunk_;
    std::vector<float> viterbi_emit_;
    std::vector<float> viterbi_dp_;
    std::vector<std::size_t> viterbi_back_;
    std::vector<float> viterbi_min_dists_;
    std::vector<std::optional<SpeakerId>> viterbi_nearest_sid_by_t_;
    std::vector<std::size_t> viterbi_path_idx_;
    CosineDistanceCache cos_cache_;
    std::map<SpeakerId, std::uint64_t> centroid_fp_by_speaker_;
};

}  // namespace razuvod::engine
