// The online separator's interface operations.

#include "transcript_data/speaker_diarization/hdbscan_micro/online_speaker_separator.hpp"

#include <fmt/ranges.h>

#include <algorithm>

#include "log/log.hpp"
#include "transcript_data/speaker_diarization/hdbscan_micro/online_log.hpp"
#include "transcript_data/speaker_diarization/hdbscan_micro/stable_ids.hpp"
#include "transcript_data/speaker_diarization/separator/speaker_separator_error.hpp"

namespace razuvod::engine {
namespace {

// Stable ids 0 … 2000 exist from the start; the forest grows for larger ids.
constexpr std::uint64_t UNION_FIND_INITIAL_IDS = 2000;
// Only a chunk weighing more than this founds a new speaker.
constexpr float NEW_SPEAKER_MIN_WEIGHT = 0.7f;

}  // namespace

// The configured micro-cluster threshold is also kept outside config_, because
// add_features_with_chunk_id temporarily replaces the one in config_.
OnlineSpeakerSeparator::OnlineSpeakerSeparator(HdbscanMiniBatchConfigCS config)
    : union_find_(UNION_FIND_INITIAL_IDS),
      config_(config),
      original_micro_dist_threshold_(config.micro_dist_threshold) {}

// Only uses up an id: no stable cluster or registration is made, so speaker_count does not change.
// Counting starts at 1, which keeps 0 for the unknown speaker.
SpeakerId OnlineSpeakerSeparator::reserve_speaker_id() {
    return next_stable_id_++;
}

// Founds a speaker from one chunk without comparing it to the existing ones. The chunk joins a
// micro-cluster at the full threshold, but current_index_ does not move, so it brings no
// mini-batch nearer.
Result<SpeakerId> OnlineSpeakerSeparator::pre_add_features(ChunkId chunk_id,
                                                           SpeakerFeatures features) {
    const NormalizedVec e(features);
    const SpeakerId speaker_id = next_stable_id_++;
    RZ_TRACE(ONLINE_SEPARATOR_LOG_TARGET,
             "DEBUG pre_add_features: Creating speaker {} for chunk {}", speaker_id, chunk_id);
    chunk_id_to_embedding_[chunk_id] = e;
    chunk_id_to_speaker_[chunk_id] = speaker_id;
    online_update_micro_clusters(chunk_id, e.vec);
    stable_clusters_.push_back({speaker_id, e});
    manual_assigned_reference_[speaker_id].push_back(chunk_id);
    // The id is registered but not entered in gui_notified_speaker_ids_, so
    // add_features_with_chunk_id can still report it as new when a later chunk matches it.
    registered_speaker_ids_.insert(speaker_id);
    RZ_TRACE(ONLINE_SEPARATOR_LOG_TARGET,
             "DEBUG pre_add_features: registered_speaker_ids now contains: {}",
             registered_speaker_ids_);
    return speaker_id;
}

std::size_t OnlineSpeakerSeparator::speaker_count() const {
    // Entries that share an id count once: ids 1, 2, 2 give 2. Merged ids still count separately,
    // since the union-find is not consulted.
    std::set<SpeakerId> ids;
    for (const StableClusterInfo& entry : stable_clusters_) {
        ids.insert(entry.stable_id);
    }
    return ids.size();
}

std::optional<std::vector<float>> OnlineSpeakerSeparator::representative_embedding(
    SpeakerId speaker_id) const {
    // Looks for exactly this id and does not follow merges, so an id without an entry of its own
    // yields nothing.
    const std::optional<std::size_t> entry = first_stable_cluster(speaker_id);
    if (!entry) {
        return std::nullopt;
    }
    return stable_clusters_[*entry].centroid.vec;
}

// Runs a mini-batch whatever the chunk count is; the changes it finds are not handed to the
// caller.
Result<void> OnlineSpeakerSeparator::finalize() {
    run_minibatch_update_and_reeval();
    return {};
}

// Stores the embedding and files the chunk, runs a mini-batch if one is due, and only then labels
// the chunk, so the label is matched against the refreshed stable clusters. The returned changes
// concern the mini-batch, the candidates this chunk.
Result<std::pair<SpeakerAssign, std::vector<ChunkAssignmentChange>>>
OnlineSpeakerSeparator::add_features_with_chunk_id(ChunkId chunk_id, SpeakerFeatures features,
                                                   std::optional<float> weight) {
    const NormalizedVec e(features);
    chunk_id_to_embedding_[chunk_id] = e;
    if (is_initial_state_) {
        // Tighter micro-clusters while no speaker is known yet.
        const float halved = original_micro_dist_threshold_ / 2.0f;
        // config_ carries the halved value just for the next call, for example 0.15 instead of
        // 0.3, and gets its former value back right after.
        const float previous = std::exchange(config_.micro_dist_threshold, halved);
        online_update_micro_clusters(chunk_id, e.vec);
        config_.micro_dist_threshold = previous;
        RZ_TRACE(ONLINE_SEPARATOR_LOG_TARGET,
                 "初期状態のため、小さいマイクロクラスタ閾値を使用: {:.6f}", halved);
    } else {
        online_update_micro_clusters(chunk_id, e.vec);
    }
    // Counted after filing, so the chunk that completes a batch is part of it.
    current_index_ += 1;

    std::vector<ChunkAssignmentChange> changes;
    SpeakerAssign assign;
    // With a chunk_size of 10 this runs at chunks 10, 20 and so on. A size of 0 turns periodic
    // batches off and must be tested first, since the remainder by zero is undefined.
    if (config_.chunk_size != 0 && current_index_ % config_.chunk_size == 0) {
        if (std::optional<RecalcResult> recalc = run_minibatch_update_and_reeval()) {
            RZ_DEBUG(ONLINE_SEPARATOR_LOG_TARGET,
                     "ミニバッチ更新による変更: {} の変更、{} の新規話者", recalc->changes.size(),
                     recalc->new_speaker_ids.size());
            // Keeps the stored labels in step with the reported changes; this has to happen before
            // the list is moved out below.
            for (const ChunkAssignmentChange& change : recalc->changes) {
                chunk_id_to_speaker_[change.chunk_id] = change.new_speaker_id;
            }
            changes = std::move(recalc->changes);
            assign.new_speaker_ids = std::move(recalc->new_speaker_ids);
        }
    }

    // Tested again because the mini-batch above may have ended the initial state, in which case
    // this chunk is already matched normally.
    if (is_initial_state_) {
        RZ_TRACE(ONLINE_SEPARATOR_LOG_TARGET,
                 "初期状態のため、固定の話者ID 0 を割り当てます（新しい話者IDは返しません）");
        chunk_id_to_speaker_[chunk_id] = UNKNOWN_SPEAKER;
        // Remembered so that the mini-batch ending the initial state can re-evaluate it.
        initial_chunk_ids_.push_back(chunk_id);
        assign.candidates = {{UNKNOWN_SPEAKER, 0.0f}};
        return std::pair{std::move(assign), std::move(changes)};
    }

    const SpeakerId closest =
        find_closest_stable_id(stable_clusters_, union_find_, e, config_.stable_match_threshold);
    // Labels are union-find roots, so merged speakers share one: if 5 was merged into 2, a chunk
    // nearest to an entry of 5 is labelled 2.
    const SpeakerId assigned =
        closest != UNKNOWN_SPEAKER ? union_find_.find(closest) : UNKNOWN_SPEAKER;
    chunk_id_to_speaker_[chunk_id] = assigned;

    if (assigned != UNKNOWN_SPEAKER) {
        // The score comes from the first entry of the merged speaker, which need not be the
        // entry that matched.
        float score = 0.0f;
        for (const StableClusterInfo& entry : stable_clusters_) {
            if (union_find_.find(entry.stable_id) == assigned) {
                // Undoes the "1 −" of the distance, leaving the cosine similarity: a distance of
                // 0.2 scores 0.8.
                score = 1.0f - dot_distance(e.vec, entry.centroid.vec);
                break;
            }
        }
        RZ_TRACE(ONLINE_SEPARATOR_LOG_TARGET, "rep_id: {}, score: {}, registered: {}", assigned,
                 score, registered_speaker_ids_.contains(assigned));
        // An id is reported as new once; forget_speaker clears the mark.
        if (!gui_notified_speaker_ids_.contains(assigned)) {
            assign.new_speaker_ids.insert(assigned);
            gui_notified_speaker_ids_.insert(assigned);
            RZ_TRACE(ONLINE_SEPARATOR_LOG_TARGET, "新しい話者ID : {}", assigned);
            registered_speaker_ids_.insert(assigned);
        }
        // Ids can also come from the caller through assign_features_to_speaker, which does not
        // advance the counter. Matching speaker 7 while the counter is at 5 lifts it to 8, so 7 is
        // not handed out again.
        next_stable_id_ = std::max(next_stable_id_, assigned + 1);
        assign.candidates = {{assigned, score}};
    } else if (weight && *weight > NEW_SPEAKER_MIN_WEIGHT) {
        // The new speaker gets a centre now; the chunk itself stays unknown until a
        // re-evaluation moves it there.
        const SpeakerId founded = next_stable_id_++;
        stable_clusters_.push_back({founded, e});
        if (registered_speaker_ids_.insert(founded).second) {
            assign.new_speaker_ids.insert(founded);
        }
        assign.candidates = {{founded, 1.0f}};
    } else {
        // A missing weight ends up here, as does one of exactly 0.7, because the comparison is
        // strict.
        assign.candidates = {{UNKNOWN_SPEAKER, 0.0f}};
    }
    // Also marks ids from the mini-batch and a speaker founded just now, so that a later match
    // does not report them again.
    gui_notified_speaker_ids_.insert(assign.new_speaker_ids.begin(), assign.new_speaker_ids.end());
    return std::pair{std::move(assign), std::move(changes)};
}

// Takes the caller's word for the speaker and creates its stable cluster if there is none. The
// chunk is not filed into a micro-cluster and does not count towards chunk_size.
Result<void> OnlineSpeakerSeparator::assign_features_to_speaker(SpeakerId speaker_id,
                                                                ChunkId chunk_id,
                                                                SpeakerFeatures features) {
    const NormalizedVec e(features);
    chunk_id_to_embedding_[chunk_id] = e;
    chunk_id_to_speaker_[chunk_id] = speaker_id;
    if (const std::optional<std::size_t> entry = first_stable_cluster(speaker_id)) {
        NormalizedVec& centroid = stable_clusters_[*entry].centroid;
        for (std::size_t k = 0; k < std::min(centroid.vec.size(), e.vec.size()); ++k) {
            // The newest chunk weighs as much as the whole centroid so far, so older chunks fade.
            // Centroid [1, 0] with chunk [0, 1] gives [0.5, 0.5], normalised below to about [0.71,
            // 0.71].
            centroid.vec[k] = (e.vec[k] + centroid.vec[k]) * 0.5f;
        }
        // The argument views the very vector being replaced; this works because the normalised
        // copy is built before the assignment.
        centroid.update(centroid.vec);
    } else {
        stable_clusters_.push_back({speaker_id, e});
    }
    manual_assigned_reference_[speaker_id].push_back(chunk_id);
    return {};
}

Result<SpeakerId> OnlineSpeakerSeparator::new_speaker_for_chunk_id(ChunkId chunk_id) {
    const auto stored = chunk_id_to_embedding_.find(chunk_id);
    // Checked before an id is drawn, so a failed call leaves the state unchanged.
    if (stored == chunk_id_to_embedding_.end()) {
        return fail(SpeakerSeparatorError::invalid_chunk_id(chunk_id));
    }
    const SpeakerId speaker_id = next_stable_id_++;
    // The chunk's own embedding becomes the new centre; the centroid of its former speaker is not
    // recomputed.
    stable_clusters_.push_back({speaker_id, stored->second});
    chunk_id_to_speaker_[chunk_id] = speaker_id;
    manual_assigned_reference_[speaker_id].push_back(chunk_id);
    return speaker_id;
}

// An empty result means the chunk was never labelled, which differs from a stored UNKNOWN_SPEAKER;
// speaker_of treats both as unknown.
std::optional<SpeakerId> OnlineSpeakerSeparator::get_chunk_speaker(ChunkId chunk_id) const {
    const auto speaker = chunk_id_to_speaker_.find(chunk_id);
    if (speaker == chunk_id_to_speaker_.end()) {
        return std::nullopt;
    }
    return speaker->second;
}

// Runs a mini-batch, then drops registered speakers that label no chunk. With 1, 2, 3 registered
// and labels 0, 1, 3 in use, speaker 2 goes.
Result<SpeakerChangeResult> OnlineSpeakerSeparator::recalc_clusters() {
    std::optional<RecalcResult> recalc = run_minibatch_update_and_reeval();

    std::set<SpeakerId> used;
    for (const auto& [chunk_id, speaker_id] : chunk_id_to_speaker_) {
        used.insert(speaker_id);
    }
    RZ_TRACE(ONLINE_SEPARATOR_LOG_TARGET, "DEBUG recalc_clusters: registered_speaker_ids: {}",
             registered_speaker_ids_);
    RZ_TRACE(ONLINE_SEPARATOR_LOG_TARGET, "DEBUG recalc_clusters: used_speaker_ids: {}", used);
    // Collected first and removed in a second loop, because forget_speaker erases from the set
    // being iterated here.
    std::vector<SpeakerId> unused;
    for (const SpeakerId speaker_id : registered_speaker_ids_) {
        if (speaker_id != UNKNOWN_SPEAKER && !used.contains(speaker_id)) {
            RZ_TRACE(ONLINE_SEPARATOR_LOG_TARGET, "DEBUG recalc_clusters: Found unused speaker: {}",
                     speaker_id);
            unused.push_back(speaker_id);
        }
    }
    RZ_TRACE(ONLINE_SEPARATOR_LOG_TARGET, "DEBUG recalc_clusters: unused_speakers: {}", unused);

    SpeakerChangeResult result;
    for (const SpeakerId speaker_id : unused) {
        result.removed_speaker_ids.push_back(speaker_id);
        forget_speaker(speaker_id);
        RZ_TRACE(ONLINE_SEPARATOR_LOG_TARGET, "DEBUG recalc_clusters: Removed speaker {}",
                 speaker_id);
        RZ_DEBUG(ONLINE_SEPARATOR_LOG_TARGET,
                 "再計算で話者ID {} を削除しました（使用されていないため）", speaker_id);
    }
    RZ_TRACE(ONLINE_SEPARATOR_LOG_TARGET, "DEBUG recalc_clusters: speaker_removal: {}",
             result.removed_speaker_ids);
    // Without changes the list stays empty, but removed speakers are still returned.
    if (recalc) {
        // Its new speaker ids are not reported from here.
        result.changes = std::move(recalc->changes);
    }
    return result;
}

// The span views the stored vector, so it must not be used after this chunk's embedding is
// replaced.
std::span<const float> OnlineSpeakerSeparator::embedding_of(ChunkId chunk_id) const {
    const auto stored = chunk_id_to_embedding_.find(chunk_id);
    if (stored == chunk_id_to_embedding_.end()) {
        return {};
    }
    return stored->second.vec;
}

SpeakerId OnlineSpeakerSeparator::speaker_of(ChunkId chunk_id) const {
    return get_chunk_speaker(chunk_id).value_or(UNKNOWN_SPEAKER);
}

std::optional<std::size_t> OnlineSpeakerSeparator::first_stable_cluster(
    SpeakerId speaker_id) const {
    for (std::size_t i = 0; i < stable_clusters_.size(); ++i) {
        if (stable_clusters_[i].stable_id == speaker_id) {
            return i;
        }
    }
    return std::nullopt;
}

void OnlineSpeakerSeparator::forget_speaker(SpeakerId speaker_id) {
    manual_assigned_reference_.erase(speaker_id);
    // Removes every entry with this id, not just the first; the union-find and the chunk labels
    // are left alone.
    std::erase_if(stable_clusters_, [speaker_id](const StableClusterInfo& entry) {
        return entry.stable_id == speaker_id;
    });
    registered_speaker_ids_.erase(speaker_id);
    gui_notified_speaker_ids_.erase(speaker_id);
}

}  // namespace razuvod::engine
