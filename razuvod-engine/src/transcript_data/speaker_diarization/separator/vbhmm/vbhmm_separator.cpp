/*
 * Keeps the chunk-to-speaker assignments and the speaker models in step as chunks arrive or are
 * moved by hand. Each entry point that assigns a chunk first records it in the per-chunk maps,
 * then calls update_centroids, since the models are derived from those assignments. Adding chunks
 * also runs resegmentation at a fixed cadence, which may move earlier chunks.
 * registered_speaker_ids_ holds the speakers the caller already knows about, so each is announced
 * as new once unless it is forgotten in between.
 */
#include "transcript_data/speaker_diarization/separator/vbhmm/vbhmm_separator.hpp"

#include <algorithm>

#include "log/log.hpp"
#include "transcript_data/speaker_diarization/separator/speaker_separator_error.hpp"
#include "transcript_data/speaker_diarization/separator/unit_length.hpp"
#include "transcript_data/speaker_diarization/separator/vbhmm/vbhmm_log.hpp"

namespace razuvod::engine {
namespace {

// How a manual assignment or override leaves the chunk's lock, for its trace line.
std::string_view lock_note(SpeakerId speaker_id) {
    return speaker_id != UNKNOWN_SPEAKER ? " (locked)" : " (unlock)";
}

}  // namespace

VbHmmSeparator::VbHmmSeparator(VbHmmConfig config, std::size_t cos_cache_capacity)
    : config_(config), cos_cache_(cos_cache_capacity) {}

// The id is only taken from the counter: it is neither registered nor modelled until a chunk is
// assigned to it.
SpeakerId VbHmmSeparator::reserve_speaker_id() {
    return take_next_speaker_id();
}

// Founds a new speaker from one chunk. Expects a chunk id not seen before, as order_ gains an
// entry on each call. current_count_ stays unchanged, so such chunks do not advance the
// resegmentation cadence.
Result<SpeakerId> VbHmmSeparator::pre_add_features(ChunkId chunk_id, SpeakerFeatures features) {
    store_features(chunk_id, features);
    order_.push_back(chunk_id);
    weight_by_chunk_[chunk_id] = 1.0f;
    const SpeakerId speaker_id = take_next_speaker_id();
    registered_speaker_ids_.insert(speaker_id);
    chunk_speaker_[chunk_id] = speaker_id;
    update_centroids();
    return speaker_id;
}

// Counts speakers that have a centroid, so a reserved id without chunks is left out.
std::size_t VbHmmSeparator::speaker_count() const {
    return centroid_by_speaker_.size();
}

std::optional<std::vector<float>> VbHmmSeparator::representative_embedding(
    SpeakerId speaker_id) const {
    const auto centroid = centroid_by_speaker_.find(speaker_id);
    if (centroid == centroid_by_speaker_.end()) {
        return std::nullopt;
    }
    return centroid->second;
}

// Resegments once more whatever the chunk count. The list of changes is dropped; get_chunk_speaker
// gives the final speakers.
Result<void> VbHmmSeparator::finalize() {
    resegment_and_collect_changes();
    return {};
}

Result<std::pair<SpeakerAssign, std::vector<ChunkAssignmentChange>>>
VbHmmSeparator::add_features_with_chunk_id(ChunkId chunk_id, SpeakerFeatures features,
                                           std::optional<float> weight) {
    store_features(chunk_id, features);
    // A std::map reference survives insertions of other entries, so x can still be used for the
    // candidates at the end.
    const std::vector<float>& x = embedding_by_chunk_.at(chunk_id);
    order_.push_back(chunk_id);
    ++current_count_;
    // A missing weight counts as 1; 1.7 becomes 1 and -0.2 becomes 0.
    weight_by_chunk_[chunk_id] = std::clamp(weight.value_or(1.0f), 0.0f, 1.0f);

    SpeakerId speaker_id = UNKNOWN_SPEAKER;
    if (centroid_by_speaker_.empty()) {
        // The first modelled chunk founds a speaker; its features are the centroid until the
        // rebuild below.
        speaker_id = take_next_speaker_id();
        centroid_by_speaker_[speaker_id] = x;
    } else {
        // An unknown chunk founds no speaker here: long unknown stretches become speakers when
        // resegmenting.
        const Nearest nearest = nearest_speaker([&](SpeakerId, const std::vector<float>& centroid) {
            return cosine_distance(x, centroid);
        });
        // The limit is inclusive. With the default threshold of 0.25 a chunk at 0.3 stays unknown,
        // and one at 0.2 joins unless the speaker's adaptive radius has tightened the limit below
        // that.
        if (nearest.speaker_id && nearest.distance <= acceptance_threshold(nearest.speaker_id)) {
            speaker_id = *nearest.speaker_id;
        }
    }
    chunk_speaker_[chunk_id] = speaker_id;
    update_centroids();

    SpeakerAssign assign;
    // The insertion is both test and record: second is true only when the id was not yet
    // registered.
    if (speaker_id != UNKNOWN_SPEAKER && registered_speaker_ids_.insert(speaker_id).second) {
        assign.new_speaker_ids.insert(speaker_id);
    }
    std::vector<ChunkAssignmentChange> changes;
    // With a chunk size of 5 this runs at counts 5, 10, 15 and so on. The test for 0 comes first
    // because it guards the modulo.
    if (config_.resegment_chunk_size != 0 && current_count_ % config_.resegment_chunk_size == 0) {
        changes = resegment_and_collect_changes();
        // Resegmentation can create speakers by promotion or splitting; those not yet registered
        // are announced with this chunk.
        for (const SpeakerId modelled : modelled_speakers()) {
            if (registered_speaker_ids_.insert(modelled).second) {
                assign.new_speaker_ids.insert(modelled);
            }
        }
    }
    // Computed last, so the candidates reflect the models left by any resegmentation above.
    assign.candidates = candidates_for(x);
    return std::pair{std::move(assign), std::move(changes)};
}

Result<void> VbHmmSeparator::assign_features_to_speaker(SpeakerId speaker_id, ChunkId chunk_id,
                                                        SpeakerFeatures features) {
    // A known chunk gets its features replaced but keeps its single place in order_.
    if (store_features(chunk_id, features)) {
        order_.push_back(chunk_id);
    }
    // Read before the assignment is overwritten; it is empty for a chunk without a speaker, which
    // then leaves no trace line.
    const std::optional<SpeakerId> previous = get_chunk_speaker(chunk_id);
    chunk_speaker_[chunk_id] = speaker_id;
    // Keeps a weight that is already there: a chunk added with 0.4 stays at 0.4.
    weight_by_chunk_.try_emplace(chunk_id, 1.0f);
    set_lock(chunk_id, speaker_id);
    update_centroids();
    if (previous && *previous != speaker_id) {
        RZ_TRACE(VBHMM_LOG_TARGET, "VBHMM manual assign: chunk_id={} speaker {} -> {}{}", chunk_id,
                 *previous, speaker_id, lock_note(speaker_id));
    }
    return {};
}

Result<SpeakerId> VbHmmSeparator::new_speaker_for_chunk_id(ChunkId chunk_id) {
    // Checked before an id is taken, so a failed call uses none up.
    if (!embedding_by_chunk_.contains(chunk_id)) {
        return fail(SpeakerSeparatorError::invalid_chunk_id(chunk_id));
    }
    const SpeakerId speaker_id = take_next_speaker_id();
    registered_speaker_ids_.insert(speaker_id);
    chunk_speaker_[chunk_id] = speaker_id;
    update_centroids();
    return speaker_id;
}

// Moves a known chunk by hand and reports which speakers lost their last chunk. If chunk 9 is the
// only one of speaker 2 and moves to 1, the result lists the change 9, 2, 1 and the removed
// speaker 2.
Result<SpeakerChangeResult> VbHmmSeparator::override_chunk_speaker(ChunkId chunk_id,
                                                                   SpeakerId speaker_id) {
    if (!embedding_by_chunk_.contains(chunk_id)) {
        return fail(SpeakerSeparatorError::invalid_chunk_id(chunk_id));
    }
    const SpeakerId old_speaker_id = speaker_of(chunk_id);
    if (old_speaker_id == speaker_id) {
        // The store writes a change back through here: nothing to do, and no lock.
        return SpeakerChangeResult{};
    }
    // Taken before the reassignment and the rebuild, so a speaker that this move empties is still
    // listed.
    const std::vector<SpeakerId> modelled = modelled_speakers();
    chunk_speaker_[chunk_id] = speaker_id;
    set_lock(chunk_id, speaker_id);
    RZ_TRACE(VBHMM_LOG_TARGET, "VBHMM override: chunk_id={} speaker {} -> {}{}", chunk_id,
             old_speaker_id, speaker_id, lock_note(speaker_id));

    std::set<SpeakerId> in_use;
    for (const auto& [chunk, speaker] : chunk_speaker_) {
        in_use.insert(speaker);
    }
    SpeakerChangeResult result;
    result.changes.push_back({chunk_id, old_speaker_id, speaker_id});
    for (const SpeakerId speaker : modelled) {
        if (!in_use.contains(speaker)) {
            result.removed_speaker_ids.push_back(speaker);
        }
    }
    update_centroids();
    // This also drops the registration, so the id would be announced again if it were modelled
    // later.
    for (const SpeakerId gone : result.removed_speaker_ids) {
        forget_speaker(gone);
    }
    return result;
}

std::optional<SpeakerId> VbHmmSeparator::get_chunk_speaker(ChunkId chunk_id) const {
    const auto speaker = chunk_speaker_.find(chunk_id);
    if (speaker == chunk_speaker_.end()) {
        return std::nullopt;
    }
    return speaker->second;
}

// try_emplace leaves an existing entry in place, and the assignment after it overwrites the
// features in both cases.
bool VbHmmSeparator::store_features(ChunkId chunk_id, SpeakerFeatures features) {
    auto [entry, is_new] = embedding_by_chunk_.try_emplace(chunk_id);
    entry->second = unit_length_copy(features);
    return is_new;
}

// Counts up from 1, which leaves 0 to the unknown speaker.
SpeakerId VbHmmSeparator::take_next_speaker_id() {
    return next_speaker_id_++;
}

SpeakerId VbHmmSeparator::speaker_of(ChunkId chunk_id) const {
    return get_chunk_speaker(chunk_id).value_or(UNKNOWN_SPEAKER);
}

float VbHmmSeparator::weight_of(ChunkId chunk_id) const {
    const auto weight = weight_by_chunk_.find(chunk_id);
    return weight != weight_by_chunk_.end() ? weight->second : 1.0f;
}

void VbHmmSeparator::set_lock(ChunkId chunk_id, SpeakerId speaker_id) {
    if (speaker_id == UNKNOWN_SPEAKER) {
        locked_by_chunk_.erase(chunk_id);
        return;
    }
    // The caller chose this speaker, so it must not be announced as new later.
    registered_speaker_ids_.insert(speaker_id);
    locked_by_chunk_[chunk_id] = speaker_id;
}

// Returns a copy, so callers can rebuild or erase centroids while going through it.
std::vector<SpeakerId> VbHmmSeparator::modelled_speakers() const {
    std::vector<SpeakerId> speakers;
    for (const auto& [speaker_id, centroid] : centroid_by_speaker_) {
        speakers.push_back(speaker_id);
    }
    return speakers;
}

// Leaves chunk_speaker_ alone: call it only once no chunk is assigned to the speaker, as
// override_chunk_speaker checks through in_use.
void VbHmmSeparator::forget_speaker(SpeakerId speaker_id) {
    centroid_by_speaker_.erase(speaker_id);
    var_by_speaker_.erase(speaker_id);
    mean_by_speaker_.erase(speaker_id);
    registered_speaker_ids_.erase(speaker_id);
    centroid_fp_by_speaker_.erase(speaker_id);
}

}  // namespace razuvod::engine
