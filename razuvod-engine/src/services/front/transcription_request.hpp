#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "audio/audio_group.hpp"
#include "engine/event_loop/glossary_loop.hpp"
#include "services/front/prompt_store.hpp"
#include "transcript_data/data/transcription_output.hpp"
#include "transcript_data/glossary/glossary_term.hpp"

namespace razuvod::engine {

// Called once for each transcribed group with the group's audio length and the time its
// recognition took, both in whole milliseconds.
using TranscriptionTimingCallback = std::move_only_function<void(
    std::chrono::milliseconds audio_length, std::chrono::milliseconds processing_time)>;

// One batch for the transcriber front, built by an audio pipeline.
struct TranscriptionRequest {
    // Processed in list order.
    std::vector<TranscriptAudioGroup> audio_groups{};
    // Each receives one list of outputs (possibly empty) for every group that was transcribed,
    // none for groups dropped as too short.
    std::vector<TranscriptionOutputSender> output_senders{};
    // A language code or name; one the language table does not know reads as Unknown.
    std::optional<std::string> language{};
    // Terms to steer recognition.
    std::optional<std::vector<GlossaryTerm>> glossary_terms{};
    // The user's selected glossary groups; absent means none.
    std::optional<std::vector<std::int64_t>> glossary_group_ids{};
    // The pipeline's prompt store, the same handle with every request of one pipeline.
    SharedPromptStore prompt_store{};
    // Empty: no timing reports.
    TranscriptionTimingCallback timing_callback{};
    // Without a stop state (default-constructed): the request cannot be cancelled.
    std::stop_token cancel_token{};
    // Absent: no glossary look-up and no correction.
    std::optional<GlossaryDatabaseEventSender> glossary_database{};
    // True when the caller has already added this batch to the transcriber's waiting figures;
    // otherwise the transcriber front adds it itself.
    bool waiting_state_counted = false;
};

}  // namespace razuvod::engine
