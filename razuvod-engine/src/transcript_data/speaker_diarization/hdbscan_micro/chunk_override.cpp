// Manual correction of one chunk's speaker in the online separator.

#include <fmt/ranges.h>

#include "log/log.hpp"
#include "transcript_data/speaker_diarization/hdbscan_micro/online_log.hpp"
#include "transcript_data/speaker_diarization/hdbscan_micro/online_speaker_separator.hpp"
#include "transcript_data/speaker_diarization/separator/speaker_separator_error.hpp"

namespace razuvod::engine {
namespace {

// "Some([1, 2])" or "None".
std::string optional_list_debug(const std::vector<ChunkId>* list) {
    return list != nullptr ? fmt::format("Some({})", *list) : "None";
}

}  // namespace

// Works in three stages: check that the chunk has an embedding and a valid micro-cluster, move it
// to the new speaker, then drop the old speaker if no chunk uses it any more. A speaker without
// reference chunks gains just this chunk; one with them may also draw in other members of the same
// micro-cluster. Either way the chunk then becomes a reference for that speaker, which
// rebuild_stable_clusters respects later.
Result<SpeakerChangeResult> OnlineSpeakerSeparator::override_chunk_speaker(ChunkId chunk_id,
                                                                           SpeakerId new_speaker) {
    if (!chunk_id_to_embedding_.contains(chunk_id)) {
        return fail(SpeakerSeparatorError::invalid_chunk_id(chunk_id));
    }
    const SpeakerId old_speaker = speaker_of(chunk_id);
    if (old_speaker == new_speaker) {
        // The store writes a change back through here: nothing to do.
        return SpeakerChangeResult{};
    }
    RZ_TRACE(ONLINE_SEPARATOR_LOG_TARGET,
             "DEBUG: Overriding chunk {} from speaker {} to speaker {}", chunk_id, old_speaker,
             new_speaker);
    RZ_TRACE(ONLINE_SEPARATOR_LOG_TARGET, "DEBUG: Before override - chunk_id_to_speaker: {}",
             chunk_id_to_speaker_);
    RZ_TRACE(ONLINE_SEPARATOR_LOG_TARGET, "DEBUG: chunk_to_mc_index: {}", chunk_to_mc_index_);
    gui_notified_speaker_ids_.insert(new_speaker);

    const auto mc_entry = chunk_to_mc_index_.find(chunk_id);
    if (mc_entry == chunk_to_mc_index_.end()) {
        RZ_TRACE(ONLINE_SEPARATOR_LOG_TARGET, "DEBUG: No mc_idx found for chunk_id {}", chunk_id);
        return fail(SpeakerSeparatorError::invalid_chunk_id(chunk_id));
    }
    const std::uint64_t mc_index = mc_entry->second;
    RZ_TRACE(ONLINE_SEPARATOR_LOG_TARGET, "DEBUG: Found mc_idx {} for chunk_id {}", mc_index,
             chunk_id);
    // The stored index must point into the list before it is used as a subscript below.
    if (mc_index >= micro_clusters_.size()) {
        RZ_TRACE(ONLINE_SEPARATOR_LOG_TARGET,
                 "DEBUG: Invalid mc_idx {} (micro_clusters.len() = {})", mc_index,
                 micro_clusters_.size());
        return fail(SpeakerSeparatorError::invalid_chunk_id(chunk_id));
    }

    // A copy, because both split methods overwrite or erase this slot while still reading the old
    // members, and the loop over changes below walks them again afterwards.
    const MicroCluster old_cluster = micro_clusters_[mc_index];
    RZ_TRACE(ONLINE_SEPARATOR_LOG_TARGET, "DEBUG: Old micro-cluster[{}] has {} chunks: {}",
             mc_index, old_cluster.chunk_ids.size(), old_cluster.chunk_ids);
    const auto references = manual_assigned_reference_.find(new_speaker);
    const std::vector<ChunkId>* refs =
        references != manual_assigned_reference_.end() ? &references->second : nullptr;
    RZ_TRACE(ONLINE_SEPARATOR_LOG_TARGET, "DEBUG: manual_assigned_reference for speaker {}: {}",
             new_speaker, optional_list_debug(refs));

    SpeakerChangeResult result;
    // An empty list counts as no references, since the other branch takes front(), which needs at
    // least one element.
    if (refs == nullptr || refs->empty()) {
        RZ_TRACE(ONLINE_SEPARATOR_LOG_TARGET,
                 "DEBUG: No reference chunks for speaker {}, updating only the specific chunk",
                 new_speaker);
        if (!first_stable_cluster(new_speaker)) {
            result.new_speaker_ids.push_back(new_speaker);
        }
        // One chunk changes speaker here, so the change is recorded directly; split_off_chunk only
        // rearranges the micro-clusters and touches no speaker.
        chunk_id_to_speaker_[chunk_id] = new_speaker;
        manual_assigned_reference_[new_speaker].push_back(chunk_id);
        result.changes.push_back({chunk_id, old_speaker, new_speaker});
        split_off_chunk(mc_index, old_cluster, chunk_id);
    } else {
        RZ_TRACE(ONLINE_SEPARATOR_LOG_TARGET,
                 "DEBUG: Found reference chunks for speaker {}, entering else branch", new_speaker);
        if (!first_stable_cluster(new_speaker)) {
            result.new_speaker_ids.push_back(new_speaker);
        }
        // Later overrides are appended at the back, so the comparison keeps using the earliest
        // chunk in the list.
        const ChunkId reference_chunk = refs->front();
        split_by_reference(mc_index, old_cluster, chunk_id, new_speaker, reference_chunk);
        // Added after the split, so this chunk does not take part as a reference in its own
        // override.
        manual_assigned_reference_[new_speaker].push_back(chunk_id);
        // Every member whose speaker is no longer the old one, as a change from the old one.
        for (const ChunkId member : old_cluster.chunk_ids) {
            const SpeakerId current = speaker_of(member);
            if (current != old_speaker) {
                result.changes.push_back({member, old_speaker, current});
            }
        }
    }
    RZ_TRACE(ONLINE_SEPARATOR_LOG_TARGET, "DEBUG: After chunk updates - chunk_id_to_speaker: {}",
             chunk_id_to_speaker_);

    // This has to follow the updates of both branches: before them the overridden chunk itself
    // would still count as a user of the old speaker. The unknown speaker is not a real one and is
    // never reported as removed.
    if (old_speaker != UNKNOWN_SPEAKER) {
        bool used = false;
        for (const auto& [chunk, speaker] : chunk_id_to_speaker_) {
            used = used || speaker == old_speaker;
        }
        RZ_TRACE(ONLINE_SEPARATOR_LOG_TARGET, "DEBUG: Checking if speaker {} is still used: {}",
                 old_speaker, used);
        if (!used) {
            result.removed_speaker_ids.push_back(old_speaker);
            forget_speaker(old_speaker);
            RZ_TRACE(ONLINE_SEPARATOR_LOG_TARGET,
                     "DEBUG: Removed speaker {} from all data structures", old_speaker);
            RZ_TRACE(ONLINE_SEPARATOR_LOG_TARGET,
                     "話者ID {} を削除しました（他のチャンクで使用されていないため）", old_speaker);
        }
    }
    RZ_TRACE(ONLINE_SEPARATOR_LOG_TARGET, "DEBUG: Speaker removal list: {}",
             result.removed_speaker_ids);
    return result;
}

// Without reference chunks for the new speaker, the chunk leaves its micro-cluster for one of
// its own; the others stay, with their centroid recomputed.
void OnlineSpeakerSeparator::split_off_chunk(std::size_t mc_index, const MicroCluster& old_cluster,
                                             ChunkId chunk_id) {
    // A lone chunk already has a micro-cluster of its own, so the slot, its index and its centroid
    // stay and the list does not grow.
    if (old_cluster.chunk_ids.size() <= 1) {
        micro_clusters_[mc_index] = {old_cluster.centroid, 1, {chunk_id}};
        chunk_to_mc_index_[chunk_id] = mc_index;
        return;
    }
    // The remaining members keep the old slot, so no other cluster's index shifts. With five
    // clusters and slot 2 holding chunks 7, 8 and 9, overriding 8 leaves 7 and 9 in slot 2 and
    // puts 8 in the new slot 5.
    std::vector<ChunkId> rest = old_cluster.chunk_ids;
    std::erase(rest, chunk_id);
    for (const ChunkId member : rest) {
        chunk_to_mc_index_[member] = mc_index;
    }
    micro_clusters_[mc_index] = {NormalizedVec(recalc_centroid_from_list(rest)), rest.size(), rest};
    const std::span<const float> embedding = embedding_of(chunk_id);
    MicroCluster own_cluster{NormalizedVec(), 1, {chunk_id}};
    // The stored embedding is copied as it is, just as online_update_micro_clusters does for a
    // fresh micro-cluster.
    own_cluster.centroid.vec.assign(embedding.begin(), embedding.end());
    // The size before the push is the index the new cluster will get, so this line must come
    // first.
    chunk_to_mc_index_[chunk_id] = micro_clusters_.size();
    micro_clusters_.push_back(std::move(own_cluster));
}

// With reference chunks, every member of the micro-cluster goes to the new speaker when it lies
// nearer to the overridden chunk than to the speaker's first reference chunk, and keeps its
// speaker otherwise; the micro-cluster is replaced by these two groups.
void OnlineSpeakerSeparator::split_by_reference(std::size_t mc_index,
                                                const MicroCluster& old_cluster, ChunkId chunk_id,
                                                SpeakerId new_speaker, ChunkId reference_chunk) {
    const std::span<const float> reference = embedding_of(reference_chunk);
    const std::span<const float> own = embedding_of(chunk_id);
    std::vector<ChunkId> to_new;
    std::vector<ChunkId> kept;
    for (const ChunkId member : old_cluster.chunk_ids) {
        const std::span<const float> embedding = embedding_of(member);
        const float dist_ref = dot_distance(embedding, reference);
        const float dist_new = dot_distance(embedding, own);
        RZ_TRACE(ONLINE_SEPARATOR_LOG_TARGET, "DEBUG: Chunk {}: dist_ref={:.6f}, dist_new={:.6f}",
                 member, dist_ref, dist_new);
        // A member moves only when strictly nearer to the overridden chunk: distances 0.10 to it
        // and 0.35 to the reference move it, while 0.20 and 0.20 leave it where it is. A NaN on
        // either side also compares false and leaves the speaker unchanged.
        if (dist_new < dist_ref) {
            to_new.push_back(member);
            chunk_id_to_speaker_[member] = new_speaker;
            RZ_TRACE(ONLINE_SEPARATOR_LOG_TARGET, "DEBUG: Assigning chunk {} to new speaker {}",
                     member, new_speaker);
        } else {
            kept.push_back(member);
            RZ_TRACE(ONLINE_SEPARATOR_LOG_TARGET, "DEBUG: Keeping chunk {} with reference speaker",
                     member);
        }
    }

    // Erasing shifts every later cluster down by one, so the stored indices above it must follow:
    // after slot 2 goes, 3 becomes 2 and 4 becomes 3. The erased cluster's own members still hold
    // the old index until append_group gives them a new one; each of them is in exactly one of the
    // two groups.
    micro_clusters_.erase(micro_clusters_.begin() + static_cast<std::ptrdiff_t>(mc_index));
    for (auto& [member, index] : chunk_to_mc_index_) {
        if (index > mc_index) {
            index -= 1;
        }
    }
    const auto append_group = [&](const std::vector<ChunkId>& members) {
        // An empty group adds no cluster, so a micro-cluster whose members all fall on one side is
        // simply rebuilt at the end of the list.
        if (members.empty()) {
            return;
        }
        for (const ChunkId member : members) {
            chunk_to_mc_index_[member] = micro_clusters_.size();
        }
        micro_clusters_.push_back(
            {NormalizedVec(recalc_centroid_from_list(members)), members.size(), members});
    };
    // The moved group gets the lower index. As online_update_micro_clusters takes the first fit, a
    // later chunk that fits both groups joins this one.
    append_group(to_new);
    append_group(kept);
}

}  // namespace razuvod::engine
