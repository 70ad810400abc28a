// Resegmentation: Viterbi passes over the latest chunks, promotion of long unknown stretches to
// new speakers and the split of a speaker that holds two voices; and the full recalculation.

#include <map>

#include "log/log.hpp"
#include "transcript_data/speaker_diarization/separator/vbhmm/two_means_split.hpp"
#include "transcript_data/speaker_diarization/separator/vbhmm/vbhmm_log.hpp"
#include "transcript_data/speaker_diarization/separator/vbhmm/vbhmm_separator.hpp"

namespace razuvod::engine {
namespace {

constexpr int VITERBI_PASSES = 3;

}  // namespace

// Notes every chunk's speaker, runs the Viterbi passes, the promotion and the split, then
// compares; a chunk that moves away and back is therefore not reported. Without chunks or
// centroids it returns before the promotion, so unknown chunks alone found no speaker here.
std::vector<ChunkAssignmentChange> VbHmmSeparator::resegment_and_collect_changes() {
    if (order_.empty() || centroid_by_speaker_.empty()) {
        return {};
    }
    std::vector<SpeakerId> before;
    before.reserve(order_.size());
    for (const ChunkId chunk_id : order_) {
        before.push_back(speaker_of(chunk_id));
    }

    // Centroids are rebuilt after each pass, so the next one starts from models that match the
    // latest assignments.
    for (int pass = 0; pass < VITERBI_PASSES; ++pass) {
        run_viterbi_update_assignments(config_.resegment_tail_len);
        update_centroids();
    }
    if (promote_unknown_stretches()) {
        // The promoted speakers have ids but no centroid until this rebuild.
        update_centroids();
    }
    if (config_.split_enabled && split_speakers()) {
        update_centroids();
        run_viterbi_update_assignments(config_.resegment_tail_len);
        update_centroids();
    }

    std::vector<ChunkAssignmentChange> changes;
    // The earlier speakers are matched by index, so no step above may add, remove or reorder
    // entries of order_.
    for (std::size_t i = 0; i < order_.size(); ++i) {
        const ChunkId chunk_id = order_[i];
        const SpeakerId now = speaker_of(chunk_id);
        if (now != before[i]) {
            RZ_TRACE(VBHMM_LOG_TARGET, "VBHMM change: chunk_id={} speaker {} -> {}", chunk_id,
                     before[i], now);
            changes.push_back({chunk_id, before[i], now});
        }
    }
    return changes;
}

// Gives each long enough run of unknown chunks one new speaker id and tells whether there was such
// a run. With a minimum of 3 and the speakers 4 0 0 0 4 0, only [1, 4) qualifies; the last run has
// length 1.
bool VbHmmSeparator::promote_unknown_stretches() {
    // Maximal runs [begin, end) of consecutive unknown entries of the arrival order.
    std::vector<std::pair<std::size_t, std::size_t>> runs;
    std::size_t run_begin = 0;
    // The loop goes one step past the end, where nothing counts as unknown, so a run that reaches
    // the last chunk is closed too.
    for (std::size_t i = 0; i <= order_.size(); ++i) {
        const bool unknown = i < order_.size() && speaker_of(order_[i]) == UNKNOWN_SPEAKER;
        if (unknown) {
            continue;
        }
        // The lower bound of 1 matters when the setting is 0: the empty gap at a known chunk would
        // otherwise count as a run and use up an id.
        if (i - run_begin >= std::max<std::size_t>(config_.unknown_min_duration, 1)) {
            runs.emplace_back(run_begin, i);
        }
        run_begin = i + 1;
    }
    for (const auto& [begin, end] : runs) {
        const SpeakerId speaker_id = take_next_speaker_id();
        for (std::size_t i = begin; i < end; ++i) {
            chunk_speaker_[order_[i]] = speaker_id;
        }
    }
    return !runs.empty();
}

// All groups are gathered before the first split, so a speaker created here is not split again in
// the same call. The map runs by increasing id, so lower ids use up the split limit first.
bool VbHmmSeparator::split_speakers() {
    std::map<SpeakerId, std::vector<ChunkId>> groups;
    for (const ChunkId chunk_id : order_) {
        if (const SpeakerId speaker_id = speaker_of(chunk_id); speaker_id != UNKNOWN_SPEAKER) {
            groups[speaker_id].push_back(chunk_id);
        }
    }
    std::size_t splits = 0;
    for (const auto& [speaker_id, group] : groups) {
        if (splits >= config_.split_max_per_resegment) {
            break;
        }
        if (split_group(group)) {
            ++splits;
        }
    }
    return splits > 0;
}

// Moves part of one speaker's chunks to a new id, or changes nothing and returns false when the
// group is too small, no split is proposed or a locked chunk would move.
bool VbHmmSeparator::split_group(const std::vector<ChunkId>& group) {
    if (group.size() < config_.split_min_cluster_size) {
        return false;
    }
    std::vector<ChunkId> chunks;
    std::vector<SplitPoint> points;
    for (const ChunkId chunk_id : group) {
        if (const auto features = embedding_by_chunk_.find(chunk_id);
            features != embedding_by_chunk_.end()) {
            // Both lists grow in step, so an index from the proposal also names its chunk. A chunk
            // without an embedding enters neither and keeps its speaker.
            chunks.push_back(chunk_id);
            points.push_back({features->second, weight_of(chunk_id)});
        }
    }
    const auto moving = propose_two_means_split(points, config_);
    if (!moving) {
        return false;
    }
    // A chunk fixed by hand never moves; the whole split is dropped instead.
    for (const std::size_t i : *moving) {
        if (locked_by_chunk_.contains(chunks[i])) {
            return false;
        }
    }
    // The id is taken only after the lock check, so a rejected split uses none up.
    const SpeakerId speaker_id = take_next_speaker_id();
    for (const std::size_t i : *moving) {
        chunk_speaker_[chunks[i]] = speaker_id;
    }
    return true;
}

Result<SpeakerChangeResult> VbHmmSeparator::recalc_clusters() {
    // This list has to be taken before resegmentation, which rebuilds the centroids; a speaker
    // that lost its model shows only by comparing the two states.
    const std::vector<SpeakerId> modelled = modelled_speakers();
    SpeakerChangeResult result;
    result.changes = resegment_and_collect_changes();
    RZ_TRACE(VBHMM_LOG_TARGET, "VBHMM recalc_clusters: hits={}, misses={}", cos_cache_.hits(),
             cos_cache_.misses());
    for (const SpeakerId speaker_id : modelled) {
        if (!centroid_by_speaker_.contains(speaker_id)) {
            forget_speaker(speaker_id);
            result.removed_speaker_ids.push_back(speaker_id);
        }
    }
    return result;
}

}  // namespace razuvod::engine
