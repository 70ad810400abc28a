#pragma once

#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "audio/sample_unsized.hpp"
#include "lang/language.hpp"
#include "transcript_data/glossary/glossary_term.hpp"

namespace razuvod::engine {

// What a recogniser back-end is asked to recognise.
struct TranscribeData {
    // Always one channel at 16 000 Hz when it comes from the transcriber front.
    AudioSampleUnsized audio;
    // Earlier trusted text to prime the recogniser with (possibly empty); absent when the
    // pipeline keeps no prompt store.
    std::optional<std::string> initial_prompt{};
    // Terms to steer recognition towards.
    std::optional<std::vector<GlossaryTerm>> glossary_terms{};
    // Absent: the back-end chooses or detects the language itself.
    std::optional<Language> language{};
    // Stopped when the session drops the audio; a back-end that can end a running recognition
    // early then fails it with TranscriptionCancelled.
    std::stop_token cancel{};
};

// One token of a recognised segment.
struct TranscriptionToken {
    std::string text{};
    // The back-end's probability for the token, in 0..1.
    float probability = 0.0f;

    bool operator==(const TranscriptionToken&) const = default;
};

// One recognised piece of text.
struct TranscriptionSegment {
    // The raw back-end output.
    std::string text{};
    // Absent when the back-end gives no token detail.
    std::optional<std::vector<TranscriptionToken>> tokens{};
    // Seconds from the start of the audio that was passed in; finite, non-negative, start ≤ end.
    float start = 0.0f;
    float end = 0.0f;

    bool operator==(const TranscriptionSegment&) const = default;
};

// What a back-end recognised in one piece of audio. No segments is a valid result (audio
// skipped, for example when its language is too uncertain).
struct TranscriptionResult {
    // In time order.
    std::vector<TranscriptionSegment> segments{};
    // The back-end's confidence in the language it used, in 0..1.
    std::optional<float> language_probability{};
    // Absent when the back-end cannot tell.
    std::optional<Language> language{};

    bool operator==(const TranscriptionResult&) const = default;
};

}  // namespace razuvod::engine
