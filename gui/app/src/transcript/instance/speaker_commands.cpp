/*
 * Forwards speaker queries and edits on a live instance to the engine, as requests run with the
 * instance's sender after the engine lock is gone. The plain commands send one request. Adding a
 * speaker and storing a voice first read something from the instance and then act on it, so a
 * failed read ends the command before the second request is sent.
 */
#include "transcript/instance/speaker_commands.hpp"

#include <utility>
#include <vector>

#include "transcript/instance/instance_answer.hpp"

namespace razuvod::app::commands::bodies {

using engine::TranscriptInstanceEventSender;

CommandResult<List<SpeakerV1>> transcript_instance_get_all_speakers(TranscriptInstanceKeyView key) {
    return answer_from_released_instance(key, [](const TranscriptInstanceEventSender& sender) {
        return engine::get_all_speakers(sender);
    });
}

CommandResult<Unit> transcript_instance_set_speaker_name(TranscriptInstanceKeyView key, I64 id,
                                                         Text name) {
    return answer_from_released_instance(key, [&](const TranscriptInstanceEventSender& sender) {
        // The name can be moved out of the captured parameter because the request is invoked only
        // once per command.
        return engine::change_speaker_name(sender, id, std::move(name));
    });
}

CommandResult<Unit> transcript_instance_change_speaker(TranscriptInstanceKeyView key, I64 id,
                                                       I64 speaker) {
    return answer_from_released_instance(key, [&](const TranscriptInstanceEventSender& sender) {
        return engine::change_speaker(sender, id, speaker);
    });
}

CommandResult<Usize> transcript_instance_add_speaker(TranscriptInstanceKeyView key,
                                                     I64 transcription_id, Text name) {
    return answer_from_released_instance(
        key, [&](const TranscriptInstanceEventSender& sender) -> Result<Usize> {
            // The speakers are read first only for their colours; the new colour is chosen against
            // this list.
            const std::vector<SpeakerV1> speakers = RZ_TRY(engine::get_all_speakers(sender));
            std::vector<SQLColor> used;
            for (const SpeakerV1& speaker : speakers) {
                used.push_back(speaker.color);
            }
            // The 0 is not the id the command answers: that comes from the request below, which
            // creates the speaker for the transcription.
            const SpeakerV1 speaker{.id = 0,
                                    .name = std::move(name),
                                    .auto_generated = false,
                                    .color = SQLColor::random_far_from(used)};
            const std::int64_t id =
                RZ_TRY(engine::new_speaker_for_transcription_id(sender, speaker, transcription_id));
            return Usize{static_cast<std::size_t>(id)};
        });
}

CommandResult<Unit> transcript_instance_set_speaker_color(TranscriptInstanceKeyView key, I64 id,
                                                          SQLColor color) {
    return answer_from_released_instance(key, [&](const TranscriptInstanceEventSender& sender) {
        return engine::set_speaker_color(sender, id, color);
    });
}

CommandResult<Unit> transcript_instance_add_speaker_embedding_to_store(
    TranscriptInstanceKeyView key, Text name) {
    return answer_from_released_instance(
        key, [&](const TranscriptInstanceEventSender& sender) -> Result<void> {
            // The store export takes an id, so the name is resolved first; a name that fails to
            // resolve returns here and nothing is exported.
            const std::int64_t id = RZ_TRY(engine::get_speaker_id(sender, std::move(name)));
            return engine::export_speaker_embedding_to_store(sender, id);
        });
}

}  // namespace razuvod::app::commands::bodies
