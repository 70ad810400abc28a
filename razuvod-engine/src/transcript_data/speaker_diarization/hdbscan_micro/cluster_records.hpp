#pragma once

#include <cstdint>
#include <vector>

#include "transcript_data/speaker_diarization/hdbscan_micro/normalized_vec.hpp"
#include "transcript_data/speaker_diarization/separator/speaker_separator.hpp"

namespace razuvod::engine {

// A tight group of chunks formed greedily as they arrive; addressed by its index in the
// separator's list.
struct MicroCluster {
    // The renormalised running mean of the members' embeddings.
    NormalizedVec centroid;
    std::uint64_t count = 0;
    // Member chunks in arrival order.
    std::vector<ChunkId> chunk_ids;

    bool operator==(const MicroCluster&) const = default;
};

// A speaker's centre. Several entries may carry one id (merged speakers, split groups).
struct StableClusterInfo {
    SpeakerId stable_id = UNKNOWN_SPEAKER;
    NormalizedVec centroid;

    bool operator==(const StableClusterInfo&) const = default;
};

}  // namespace razuvod::engine
