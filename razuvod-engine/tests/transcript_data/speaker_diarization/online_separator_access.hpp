#pragma once

// Arranges situations in the online separator's state that its operations reach only after a
// long history (an entry of a higher id before a lower one, chunks of chosen speakers).

#include <map>
#include <vector>

#include "transcript_data/speaker_diarization/hdbscan_micro/online_speaker_separator.hpp"

namespace razuvod::engine {

struct OnlineSeparatorTestAccess {
    static std::map<ChunkId, SpeakerId>& chunk_speakers(OnlineSpeakerSeparator& separator) {
        return separator.chunk_id_to_speaker_;
    }
    static std::vector<StableClusterInfo>& stable_clusters(OnlineSpeakerSeparator& separator) {
        return separator.stable_clusters_;
    }
    // Ends the initial state without a mini-batch: nothing waits for re-evaluation.
    static void leave_initial_state(OnlineSpeakerSeparator& separator) {
        separator.is_initial_state_ = false;
        separator.config_.micro_dist_threshold = separator.original_micro_dist_threshold_;
        separator.initial_chunk_ids_.clear();
    }
};

}  // namespace razuvod::engine
