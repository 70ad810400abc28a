#pragma once

// The parts of a whisper.cpp transcription that need no model: the language decision, the
// initial prompt, the decoding settings, segment times and the merging of token pieces.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lang/language.hpp"
#include "services/transcription.hpp"
#include "transcript_data/glossary/glossary_term.hpp"

namespace razuvod::engine {

// Language detection looks at the first 4 s of the audio (16 kHz).
inline constexpr std::size_t LANGUAGE_DETECTION_SAMPLES = 64000;
// A detected language less probable than this skips the audio.
inline constexpr float MIN_LANGUAGE_PROBABILITY = 0.65f;
// A cleaned prompt longer than this many characters carries the glossary terms along.
inline constexpr std::size_t LONG_PROMPT_CHARS = 29;

// The code whisper.cpp takes for the language; none for Auto and Unknown (whisper.cpp then
// detects the language itself).
std::optional<std::string_view> whisper_language_code(Language language);

// The language for a code whisper.cpp reports: Unknown for a code the engine does not name,
// none when there is no code.
std::optional<Language> language_from_whisper_code(const char* code);

// What the language check decided for one piece of audio.
struct LanguageDecision {
    // True: the audio is skipped (its detected language is too uncertain).
    bool skip = false;
    // The language to decode with; none: whisper.cpp detects it again while decoding.
    std::optional<Language> language;
    float probability = 1.0f;
};

// The decision after whisper.cpp detected `code` with `probability`.
LanguageDecision decide_detected_language(const char* code, float probability);

// The initial prompt for whisper.cpp (empty: none): the glossary surfaces as a candidate-terms
// line when the cleaned prompt is long, then the cleaned prompt. NUL characters are removed,
// because whisper.cpp reads the prompt as NUL-terminated text.
std::string build_initial_prompt(const std::optional<std::string>& initial_prompt,
                                 const std::optional<std::vector<GlossaryTerm>>& glossary_terms,
                                 std::optional<Language> language);

// What is set on whisper.cpp's beam-search defaults for one decoding.
struct DecodingSettings {
    int n_threads = 1;
    // None: whisper.cpp detects the language.
    std::optional<std::string> language_code;
    // None: no initial prompt.
    std::optional<std::string> initial_prompt;
};

inline constexpr int BEAM_SIZE = 8;
inline constexpr float BEAM_PATIENCE = 1.5f;
inline constexpr float NO_SPEECH_THRESHOLD = 0.5f;

DecodingSettings make_decoding_settings(std::uint32_t n_threads, std::optional<Language> language,
                                        std::string initial_prompt);

// whisper.cpp takes a signed thread count; larger counts are capped.
int whisper_thread_count(std::uint32_t n_threads);

// A segment timestamp of whisper.cpp (10 ms units) in seconds; negative values are 0.
float segment_time_seconds(std::int64_t timestamp);

// One whisper.cpp token of a segment: its text bytes and probability.
struct TokenPiece {
    std::string_view bytes;
    float probability = 0.0f;
};

// Whole-character tokens from whisper.cpp's tokens: pieces are joined until they form valid
// UTF-8 and then become one token with the mean of their probabilities; special tokens
// ("[...]", at least 3 bytes) are dropped; an incomplete tail is decoded with replacement
// characters.
std::vector<TranscriptionToken> merge_token_pieces(std::span<const TokenPiece> pieces);

}  // namespace razuvod::engine
