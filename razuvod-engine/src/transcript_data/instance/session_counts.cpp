/*
 * Gathers a session's counts through the instance's own queries, and fails as a whole when one of
 * them fails.
 */
#include "transcript_data/instance/session_counts.hpp"

#include "transcript_data/instance/transcript_instance.hpp"

namespace razuvod::engine {

Result<SessionCounts> count_session(TranscriptInstance& instance, Location where) {
    SessionCounts counts;
    const std::vector<SpeakerV1> speakers = RZ_TRY_AT(where, instance.get_all_speakers());
    counts.speaker_count = speakers.size();
    for (const SpeakerV1& speaker : speakers) {
        if (!speaker.auto_generated) {
            counts.participants.push_back(speaker.name);
        }
    }
    counts.segment_count = RZ_TRY_AT(where, instance.get_segments_len());
    counts.device_count = RZ_TRY_AT(where, instance.get_audio_device_names()).size();
    return counts;
}

}  // namespace razuvod::engine
