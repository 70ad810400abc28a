#pragma once

#include <chrono>
#include <optional>
#include <source_location>
#include <vector>

#include "audio/audio_group.hpp"
#include "engine/event_loop/proofreading.hpp"
#include "error_stack/result.hpp"
#include "services/front/prompt_store.hpp"
#include "services/transcription.hpp"
#include "transcript_data/data/transcription_output.hpp"

namespace razuvod::engine {

// One group's recognised text as the transcriber front keeps it.
struct ProcessedResult {
    TranscriptionOutput output;
    PromptCandidate candidate;
};

// Filters and cleans the segments of one recogniser result, in order. A segment is dropped
// when its whole text is a known recogniser hallucination, when cleaning leaves nothing, or
// when it repeats the segments before it once too often (only with a prompt store present).
// Japanese texts of at least 5 bytes are punctuated by the proofreading service; its failure
// ends the processing. Segment times are mapped through the group's time converters; a time
// that is negative or not finite counts as 0, one past `audio_length` (the length of the audio
// the recogniser was given) counts as that length. The output carries `embedding`, the group's
// speaker embedding, and the result's language.
Result<ProcessedResult> process_transcription_result(
    TranscriptionResult result, const TranscriptAudioGroup& group,
    std::chrono::nanoseconds audio_length, const SharedPromptStore& prompt_store, const ProofreadingEventSender& proofreading,
    std::optional<std::vector<float>> embedding, Location where = std::source_location::current());

}  // namespace razuvod::engine
