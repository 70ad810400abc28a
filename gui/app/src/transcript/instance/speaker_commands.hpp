#pragma once

// The speakers of a live session: listing, renaming, recolouring, moving a transcription to
// another speaker, creating a named speaker, and registering a speaker's voice in the speaker
// store. The engine stays locked only while the instance's sender is looked up.

#include "commands/command_types.hpp"
#include "error/command_error.hpp"

namespace razuvod::app::commands::bodies {

CommandResult<List<SpeakerV1>> transcript_instance_get_all_speakers(TranscriptInstanceKeyView key);
// Renames every speaker row with the id; nothing is checked.
CommandResult<Unit> transcript_instance_set_speaker_name(TranscriptInstanceKeyView key, I64 id,
                                                         Text name);
// Gives transcription `id` to `speaker` alone; a speaker left without any voice is deleted.
CommandResult<Unit> transcript_instance_change_speaker(TranscriptInstanceKeyView key, I64 id,
                                                       I64 speaker);
// A new speaker named `name` for the transcription, in a colour far from the colours in use;
// a name some speaker already has fails with SpeakerAlreadyExists. Answers the new id.
CommandResult<Usize> transcript_instance_add_speaker(TranscriptInstanceKeyView key,
                                                     I64 transcription_id, Text name);
CommandResult<Unit> transcript_instance_set_speaker_color(TranscriptInstanceKeyView key, I64 id,
                                                          SQLColor color);
// Registers the voice of the first speaker named `name` in the speaker store; a name registered
// there already fails with SpeakerAlreadyExists. A session without a store stores nothing.
CommandResult<Unit> transcript_instance_add_speaker_embedding_to_store(
    TranscriptInstanceKeyView key, Text name);

}  // namespace razuvod::app::commands::bodies
