/*
 * Fills a session's speaker, segment and device counts and its participants, either by asking the
 * instance loop or from counts already read. update_statistics sends four requests in turn and
 * returns at the first error, while set_counts sends none and replaces all four fields together.
 */
#include "services/session/transcript_session.hpp"

#include "log/log.hpp"

namespace razuvod::engine {
namespace {

constexpr std::string_view SESSION_STATISTICS_LOG_TARGET = "razuvod_engine::transcribe::session";

}  // namespace

Result<void> TranscriptSession::update_statistics(const TranscriptInstanceEventSender& sender,
                                                  Location where) {
    // Each field is set as soon as its answer arrives: a later failure keeps the earlier ones.
    const std::vector<SpeakerV1> speakers = RZ_TRY_AT(where, get_all_speakers(sender));
    speaker_count = speakers.size();
    segment_count = RZ_TRY_AT(where, get_segments_len(sender));
    device_count = RZ_TRY_AT(where, get_audio_device_names(sender)).size();
    const std::vector<SpeakerV1> named = RZ_TRY_AT(where, get_all_speakers(sender));
    // Cleared only once the speakers have arrived, so a failed request leaves the old names in
    // place.
    participants.clear();
    for (const SpeakerV1& speaker : named) {
        if (!speaker.auto_generated) {
            participants.push_back(speaker.name);
        }
    }
    RZ_DEBUG(SESSION_STATISTICS_LOG_TARGET, "TranscriptSession: Updated statistics: {}",
             session_id);
    return {};
}

void TranscriptSession::set_counts(const SessionCounts& counts) {
    speaker_count = counts.speaker_count;
    segment_count = counts.segment_count;
    device_count = counts.device_count;
    participants = counts.participants;
}

}  // namespace razuvod::engine
