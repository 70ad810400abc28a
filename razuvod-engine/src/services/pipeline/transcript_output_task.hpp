#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "audio/audio_group.hpp"
#include "engine/event_loop/glossary_loop.hpp"
#include "error_stack/result.hpp"
#include "pyannote/split/pyannote_vad.hpp"
#include "record/audio_stream_device.hpp"
#include "runtime/channel.hpp"
#include "runtime/clock.hpp"
#include "services/event_loop/transcriber_loop.hpp"
#include "services/front/prompt_store.hpp"
#include "services/pipeline/guarded.hpp"
#include "transcript_data/data/transcription_output.hpp"
#include "transcript_data/glossary/glossary_term.hpp"

namespace razuvod::engine {

// What the output task of a capture holds: the segment lists to hand over, where the texts go,
// and what every request carries from the pipeline.
struct TranscriptOutputTask {
    rt::Receiver<std::vector<TranscriptAudioGroup>> segments;
    // The pipeline's own transcript channel (read by the transcript receiver task).
    TranscriptionOutputSender transcription_output;
    TranscriberEventSender transcriber;
    // The pipeline's registered text senders, read for every request and emptied at the end.
    SharedGuarded<std::vector<TranscriptionOutputSender>> text_senders;
    std::optional<std::string> language;
    SharedGuarded<std::optional<std::vector<GlossaryTerm>>> glossary_terms;
    std::optional<std::vector<std::int64_t>> glossary_term_group_ids;
    std::optional<GlossaryDatabaseEventSender> glossary_database;
    SharedPromptStore prompt_store;
    std::stop_source cancellation_token;
    // The segmenter whose length the timing reports adapt, and the LLM backlog it considers.
    SharedGuarded<std::optional<PyannoteVAD>> splitter;
    std::shared_ptr<const std::function<std::size_t()>> llm_waiting_count;
    std::size_t device_id = 0;
    AudioDeviceType device_type = AudioDeviceType::Microphone;
    const rt::Clock* clock = &rt::real_clock();
};

// The output task's body: one Transcribe request per segment list, sent in arrival order; the
// replies are kept and read as they come (the transcriber serves in order, so the oldest reply
// is the next one due). The first failed batch stops the intake; every request in flight is
// still awaited. At the end the text senders and the transcript channel are closed, and the
// first failure in batch order is returned.
Result<void> run_transcript_output_task(TranscriptOutputTask task);

}  // namespace razuvod::engine
