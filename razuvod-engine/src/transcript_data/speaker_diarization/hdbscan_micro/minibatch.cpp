// The online separator's mini-batch: HDBSCAN over the micro-cluster centroids, stable ids for
// the clusters found, merges, the rebuild of the stable clusters and the re-evaluation of the
// chunks.

#include <limits>

#include "log/log.hpp"
#include "transcript_data/speaker_diarization/hdbscan/hdbscan.hpp"
#include "transcript_data/speaker_diarization/hdbscan_micro/online_log.hpp"
#include "transcript_data/speaker_diarization/hdbscan_micro/online_speaker_separator.hpp"
#include "transcript_data/speaker_diarization/hdbscan_micro/stable_ids.hpp"

namespace razuvod::engine {

// Clusters, rebuilds and, on the run that ends the initial state, re-evaluates the chunks
// collected until then. A result comes back only from that run, and only if such chunks exist.
std::optional<OnlineSpeakerSeparator::InitialReevaluation>
OnlineSpeakerSeparator::run_minibatch_update() {
    // With too few micro-clusters nothing changes, and the initial state with its own threshold
    // continues until a later call finds enough.
    if (micro_clusters_.size() < config_.min_samples) {
        return std::nullopt;
    }
    // Remembered here because the flag is cleared below, while the choice to re-evaluate comes
    // after the clustering.
    const bool was_initial = is_initial_state_;
    if (was_initial) {
        RZ_DEBUG(ONLINE_SEPARATOR_LOG_TARGET,
                 "初期状態から通常状態へ移行します。マイクロクラスタ閾値を元に戻します。");
        config_.micro_dist_threshold = original_micro_dist_threshold_;
        is_initial_state_ = false;
    }
    cluster_micro_clusters();
    // Runs after the clustering because it groups chunks by their root in the union-find, which
    // the merges there can change.
    rebuild_stable_clusters();
    if (!was_initial || initial_chunk_ids_.empty()) {
        return std::nullopt;
    }
    return reevaluate_initial_chunks();
}

// Runs the mini-batch, then compares every stored chunk with the stable clusters it left behind.
// The changes of both steps are returned in one list, those of the initial chunks first.
std::optional<OnlineSpeakerSeparator::RecalcResult>
OnlineSpeakerSeparator::run_minibatch_update_and_reeval() {
    RecalcResult result;
    if (std::optional<InitialReevaluation> initial = run_minibatch_update()) {
        result.changes = std::move(initial->changes);
        result.new_speaker_ids.insert(initial->new_speaker_ids.begin(),
                                      initial->new_speaker_ids.end());
    }
    for (const auto& [chunk_id, embedding] : chunk_id_to_embedding_) {
        const SpeakerId current = speaker_of(chunk_id);
        const SpeakerId closest = find_closest_stable_id(stable_clusters_, union_find_, embedding,
                                                         config_.stable_match_threshold);
        // A chunk near no stable cluster keeps its speaker, even 0.
        if (closest == UNKNOWN_SPEAKER) {
            continue;
        }
        const SpeakerId root = union_find_.find(closest);
        // The current speaker is compared as stored, not by its root. If speaker 4 was merged into
        // 2, a chunk still marked 4 whose nearest entry has root 2 is rewritten and reported as a
        // change from 4 to 2.
        if (root != current) {
            chunk_id_to_speaker_[chunk_id] = root;
            result.changes.push_back({chunk_id, current, root});
        }
    }
    // No new speaker ids are lost here: reevaluate_initial_chunks lists an id only along with a
    // change.
    if (result.changes.empty()) {
        return std::nullopt;
    }
    return result;
}

// Clusters the micro-cluster centroids, gives each cluster a stable id and merges stable ids
// whose centres lie close. A failed clustering skips all of it silently.
void OnlineSpeakerSeparator::cluster_micro_clusters() {
    std::vector<std::vector<float>> centroids;
    centroids.reserve(micro_clusters_.size());
    for (const MicroCluster& cluster : micro_clusters_) {
        centroids.push_back(cluster.centroid.vec);
    }
    // Only the cluster centres are used from the result. No chunk gets its speaker here; that
    // happens by distance in the rebuild and the re-evaluations.
    const Result<HdbscanClustering> clustering = hdbscan_cluster(
        centroids,
        {.min_cluster_size = config_.min_cluster_size, .min_samples = config_.min_samples});
    // Non-finite centroids or a minimum cluster size below 2 end up here, for example. The caller
    // still rebuilds the stable clusters, with the ids and merges as they were.
    if (!clustering) {
        return;
    }
    std::map<std::int32_t, NormalizedVec> local;
    for (std::size_t label = 0; label < clustering->centres.size(); ++label) {
        local.emplace(static_cast<std::int32_t>(label), NormalizedVec(clustering->centres[label]));
    }
    map_local_labels_to_stable_ids(local, stable_clusters_, next_stable_id_, union_find_,
                                   config_.stable_match_threshold);
    merge_close_stable_clusters(stable_clusters_, union_find_, config_.stable_match_threshold,
                                merges_);
}

// Rebuilds every stable cluster entry from the chunks whose speaker now has its root. Where the
// chunks include registered speakers (speakers with reference chunks), those speakers take the
// chunks back: one alone takes them all, several share them by nearest reference centre.
void OnlineSpeakerSeparator::rebuild_stable_clusters() {
    const std::vector<StableClusterInfo> old_clusters = std::move(stable_clusters_);
    // A moved-from vector has no specified content, so it is cleared before the loop appends the
    // new entries.
    stable_clusters_.clear();
    for (const StableClusterInfo& old_entry : old_clusters) {
        // Entries are not combined here: two old entries with the same root both pass through the
        // loop and gather the same chunks.
        const SpeakerId root = union_find_.find(old_entry.stable_id);
        std::vector<ChunkId> chunks;
        std::set<SpeakerId> refs;
        for (const auto& [chunk_id, speaker_id] : chunk_id_to_speaker_) {
            if (union_find_.find(speaker_id) != root) {
                continue;
            }
            chunks.push_back(chunk_id);
            // The set holds the speakers' own ids, not their root, so registered speakers stay
            // distinct after a merge. If 3 and 5 share a root and both have reference chunks with
            // members here, the set is {3, 5} and the chunks are divided between them.
            const auto reference = manual_assigned_reference_.find(speaker_id);
            if (reference != manual_assigned_reference_.end() && !reference->second.empty()) {
                refs.insert(speaker_id);
            }
        }

        if (refs.empty()) {
            // Chunks of a merged-away id keep it until the re-evaluation.
            stable_clusters_.push_back({root, old_entry.centroid});
            continue;
        }
        if (refs.size() == 1) {
            const SpeakerId ref = *refs.begin();
            for (const ChunkId chunk_id : chunks) {
                chunk_id_to_speaker_[chunk_id] = ref;
            }
            // The entry carries the registered speaker's id even where the root is another one,
            // and its centre is computed anew from all the chunks gathered.
            stable_clusters_.push_back({ref, NormalizedVec(calc_average_embedding(chunks))});
            continue;
        }

        std::map<SpeakerId, NormalizedVec> reference_centres;
        for (const SpeakerId ref : refs) {
            reference_centres.emplace(
                ref, NormalizedVec(calc_average_embedding(manual_assigned_reference_.at(ref))));
        }
        // Groups appear only for speakers that are nearest to some chunk; a speaker that attracts
        // none gets no entry from this pass.
        std::map<SpeakerId, std::vector<ChunkId>> groups;
        for (const ChunkId chunk_id : chunks) {
            const auto stored = chunk_id_to_embedding_.find(chunk_id);
            if (stored == chunk_id_to_embedding_.end()) {
                continue;  // keeps its speaker
            }
            // Ties go to the smaller speaker id.
            SpeakerId nearest = *refs.begin();
            // A NaN distance is never smaller, so a chunk with no usable distance falls to the
            // smallest id in the set.
            float nearest_distance = std::numeric_limits<float>::max();
            for (const auto& [ref, centre] : reference_centres) {
                const float distance = dot_distance(stored->second.vec, centre.vec);
                if (distance < nearest_distance) {
                    nearest = ref;
                    nearest_distance = distance;
                }
            }
            groups[nearest].push_back(chunk_id);
        }
        for (const auto& [ref, group] : groups) {
            for (const ChunkId chunk_id : group) {
                chunk_id_to_speaker_[chunk_id] = ref;
            }
            // The new centre is the mean of the whole group; the reference centre served only to
            // divide the chunks.
            stable_clusters_.push_back({ref, NormalizedVec(calc_average_embedding(group))});
        }
    }
}

// Gives the chunks collected during the initial state the root of their nearest stable cluster.
// When no speaker exists at all yet, the first chunk near none founds speaker 1.
std::optional<OnlineSpeakerSeparator::InitialReevaluation>
OnlineSpeakerSeparator::reevaluate_initial_chunks() {
    RZ_DEBUG(ONLINE_SEPARATOR_LOG_TARGET,
             "初期状態のチャンクを再評価し、適切な安定クラスタに統合します");
    // Brings 0 and 1 to the same value, so that the loop can test for 1 alone to see that no
    // speaker exists yet.
    if (next_stable_id_ < 2) {
        RZ_TRACE(ONLINE_SEPARATOR_LOG_TARGET,
                 "話者IDの連続性を保つため、next_stable_idを {} から 1 に調整します",
                 next_stable_id_);
        next_stable_id_ = 1;
    }
    InitialReevaluation result;
    for (const ChunkId chunk_id : initial_chunk_ids_) {
        const auto stored = chunk_id_to_embedding_.find(chunk_id);
        if (stored == chunk_id_to_embedding_.end()) {
            continue;
        }
        const NormalizedVec& e = stored->second;
        const SpeakerId closest = find_closest_stable_id(stable_clusters_, union_find_, e,
                                                         config_.stable_match_threshold);
        SpeakerId assigned = UNKNOWN_SPEAKER;
        if (closest != UNKNOWN_SPEAKER) {
            assigned = union_find_.find(closest);
        } else if (next_stable_id_ == 1) {
            // Raising the counter lets this happen once per call. The new entry is visible to the
            // following chunks: one close to the founder joins speaker 1, while one near nothing
            // stays unknown.
            next_stable_id_ = 2;
            stable_clusters_.push_back({1, e});
            registered_speaker_ids_.insert(1);
            assigned = 1;
        }
        const auto current = chunk_id_to_speaker_.find(chunk_id);
        // A chunk without a speaker entry is given one below but not reported, as there is no old
        // speaker to name.
        if (current != chunk_id_to_speaker_.end() && current->second != assigned) {
            result.changes.push_back({chunk_id, current->second, assigned});
        }
        // Unlike the full re-evaluation, this also writes the unknown speaker when no stable
        // cluster is near, replacing whatever the chunk had.
        chunk_id_to_speaker_[chunk_id] = assigned;
    }
    if (!result.changes.empty()) {
        RZ_DEBUG(ONLINE_SEPARATOR_LOG_TARGET, "初期状態チャンクの再評価による変更: {} 件",
                 result.changes.size());
        for (const ChunkAssignmentChange& change : result.changes) {
            RZ_TRACE(ONLINE_SEPARATOR_LOG_TARGET, "  chunk_id: {}, 一時ID {} → 安定ID {}",
                     change.chunk_id, change.old_speaker_id, change.new_speaker_id);
            registered_speaker_ids_.insert(change.new_speaker_id);
            // One entry per change, so an id repeats: three chunks moving to speaker 1 list it
            // three times.
            result.new_speaker_ids.push_back(change.new_speaker_id);
        }
    }
    initial_chunk_ids_.clear();
    return result;
}

}  // namespace razuvod::engine
