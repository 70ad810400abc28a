#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "error_stack/result.hpp"
#include "wespeaker/projection.hpp"

namespace razuvod::engine {

// The row id of a chunk's stored speaker embedding.
using ChunkId = std::uint64_t;
// A speaker of one recording; ids come from the separator's own counter and are never reused.
using SpeakerId = std::size_t;

// No speaker assigned. Never names a real speaker.
inline constexpr SpeakerId UNKNOWN_SPEAKER = 0;

// A chunk's speaker embedding as the separators take it.
using SpeakerFeatures = std::span<const float, PROJECTED_SIZE>;

struct SpeakerCandidate {
    SpeakerId speaker_id = UNKNOWN_SPEAKER;
    float probability = 0.0f;

    bool operator==(const SpeakerCandidate&) const = default;
};

// The answer to one added chunk.
struct SpeakerAssign {
    // Most likely first; the single entry (0, 0.0) means there is no candidate.
    std::vector<SpeakerCandidate> candidates;
    // Speakers the caller has not been told about before; it creates an entry for each.
    std::set<SpeakerId> new_speaker_ids;

    bool operator==(const SpeakerAssign&) const = default;
};

// One chunk whose speaker changed (0 = unknown on either side).
struct ChunkAssignmentChange {
    ChunkId chunk_id = 0;
    SpeakerId old_speaker_id = UNKNOWN_SPEAKER;
    SpeakerId new_speaker_id = UNKNOWN_SPEAKER;

    bool operator==(const ChunkAssignmentChange&) const = default;
};

// The answer of a manual override and of a full recalculation.
struct SpeakerChangeResult {
    std::vector<ChunkAssignmentChange> changes;
    // Speakers no chunk uses any more and that the separator forgot; the caller deletes them.
    std::vector<SpeakerId> removed_speaker_ids;
    std::vector<SpeakerId> new_speaker_ids;

    bool operator==(const SpeakerChangeResult&) const = default;
};

// Decides, one speech chunk at a time, which speaker said it. Each transcript instance owns one
// and calls it from its own event loop only, so a separator has no lock. It lives in memory
// only: reopening a recording starts an empty one.
class SpeakerSeparator {
  public:
    virtual ~SpeakerSeparator() = default;

    // Hands out the next speaker id without creating a speaker.
    virtual SpeakerId reserve_speaker_id() = 0;
    // Stores the chunk as the first chunk of a brand-new speaker (a known voice); answers its id.
    virtual Result<SpeakerId> pre_add_features(ChunkId chunk_id, SpeakerFeatures features) = 0;
    // The number of speakers the separator currently models.
    virtual std::size_t speaker_count() const = 0;
    // A copy of the vector that represents the speaker; nothing for a speaker not modelled.
    virtual std::optional<std::vector<float>> representative_embedding(
        SpeakerId speaker_id) const = 0;
    // End-of-recording clean-up pass over the assignments.
    virtual Result<void> finalize() = 0;
    // Adds a newly recognised chunk and assigns it; answers its candidates and every earlier
    // chunk whose speaker changed meanwhile. The weight tells how much the chunk counts in the
    // speaker models.
    virtual Result<std::pair<SpeakerAssign, std::vector<ChunkAssignmentChange>>>
    add_features_with_chunk_id(ChunkId chunk_id, SpeakerFeatures features,
                               std::optional<float> weight) = 0;
    // Stores the chunk and assigns it to the speaker by hand.
    virtual Result<void> assign_features_to_speaker(SpeakerId speaker_id, ChunkId chunk_id,
                                                    SpeakerFeatures features) = 0;
    // Moves an already stored chunk to a brand-new speaker; answers its id.
    virtual Result<SpeakerId> new_speaker_for_chunk_id(ChunkId chunk_id) = 0;
    // Manual correction: the chunk belongs to that speaker.
    virtual Result<SpeakerChangeResult> override_chunk_speaker(ChunkId chunk_id,
                                                               SpeakerId speaker_id) = 0;
    // The chunk's current speaker; nothing for a chunk the separator does not hold.
    virtual std::optional<SpeakerId> get_chunk_speaker(ChunkId chunk_id) const = 0;
    // Recomputes the clustering over all chunks.
    virtual Result<SpeakerChangeResult> recalc_clusters() = 0;

    // Appends the debug form: every field of the separator's state.
    virtual void write_debug(std::string& out) const = 0;

    std::string debug_string() const {
        std::string out;
        write_debug(out);
        return out;
    }
};

}  // namespace razuvod::engine
