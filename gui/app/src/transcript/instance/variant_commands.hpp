#pragma once

// The text variants of a session's transcriptions and segments: each command runs its store
// operation inside the instance's loop and keeps the engine locked until it has answered.

#include "commands/command_types.hpp"
#include "error/command_error.hpp"

namespace razuvod::app::commands::bodies {

// Stores one more variant row of the transcription; earlier rows stay.
CommandResult<Unit> transcript_instance_transcription_set_text_variant(
    TranscriptInstanceKeyView key, I64 transcription_id, TranscriptTextVariantV1 variant);
// Stores one more variant row of the segment; earlier rows stay.
CommandResult<Unit> transcript_instance_segment_set_text_variant(TranscriptInstanceKeyView key,
                                                                 I64 segment_id,
                                                                 SegmentTextVariantV1 variant);
// Per transcription, its variants of the type stored in the latest second.
CommandResult<List<Pair<I64, TranscriptTextVariantV1>>> transcript_instance_get_all_text_variants(
    TranscriptInstanceKeyView key, TextVariantType text_type);

}  // namespace razuvod::app::commands::bodies
