/*
 * Turns one recogniser result into a group's output texts and its prompt candidate. Each segment
 * passes the hallucination filter, light cleaning, proofreading for Japanese, a second cleaning
 * and the repeat test; one dropped on the way takes no part in the later steps. Survivors feed the
 * candidate and then become texts with mapped times. The repeat test changes the shared prompt
 * store, so segments must be handled in order and processing the same result twice can give
 * different output.
 */
#include "services/front/result_processing.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <limits>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "log/log.hpp"
#include "services/front/log_target.hpp"
#include "transcript_data/data/transcript_text.hpp"
#include "utf8/utf8.hpp"
#include "utf8/white_space.hpp"
#include "util/text_cleaning/bigram_similarity.hpp"
#include "util/text_cleaning/cleaners.hpp"

namespace razuvod::engine {
namespace {

// Whole segment texts that recognisers are known to produce from silence or noise.
constexpr std::array<std::string_view, 8> HALLUCINATION_PHRASES = {
    "Thank you",
    "Thank you.",
    "ご視聴ありがとうございました",
    "ご視聴ありがとうございました。",
    "ありがとうございました",
    "ありがとうございました。",
    "Thank you for watching",
    "Thank you for watching.",
};

// Shorter Japanese texts (in UTF-8 bytes) are not worth punctuating.
constexpr std::size_t MIN_PROOFREAD_BYTES = 5;

// Repeat suppression: shorter keys never count; similar keys form a run, and a segment that
// makes the run longer than the limit is dropped.
constexpr std::size_t MIN_REPEAT_KEY_CHARS = 5;
constexpr float REPEAT_SIMILARITY = 0.85f;
constexpr std::size_t REPEAT_LIMIT = 2;

// Segments that feed the prompt candidate.
constexpr std::size_t MIN_ACCEPTED_CHARS = 8;
constexpr float MIN_ACCEPTED_TOKEN_PROBABILITY = 0.45f;

// Folds only A to Z, so other characters must match byte for byte. The size test keeps std::equal
// from reading past the end of b.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [&](char x, char y) { return lower(x) == lower(y); });
}

// The phrase must be the whole trimmed text: " thank you. " matches, "Thank you all" does not.
bool is_known_hallucination(std::string_view raw_text) {
    const std::string trimmed =
        utf8::encode(utf8::trim_white_space(utf8::decode(raw_text, utf8::IllFormed::MaximalSubpart)));
    return std::any_of(
        HALLUCINATION_PHRASES.begin(), HALLUCINATION_PHRASES.end(),
        [&](std::string_view phrase) { return equals_ignoring_ascii_case(trimmed, phrase); });
}

// A missing and an empty token list both give no value, so callers can tell an unknown probability
// from a low one. Tokens of 0.4 and 0.8 give 0.6.
std::optional<float> mean_token_probability(const TranscriptionSegment& segment) {
    if (!segment.tokens || segment.tokens->empty()) {
        return std::nullopt;
    }
    float sum = 0.0f;
    for (const TranscriptionToken& token : *segment.tokens) {
        sum += token.probability;
    }
    return sum / static_cast<float>(segment.tokens->size());
}

// Whether the text repeats the run of similar segments once too often. Updates the run kept
// in the prompt store; without a store nothing is suppressed.
bool is_suppressed_repeat(const SharedPromptStore& prompt_store, std::string_view text) {
    if (!prompt_store) {
        return false;
    }
    std::string key = make_repeat_suppression_key(text);
    // A short key leaves the run untouched, so a brief interjection between two repeats does not
    // reset it.
    if (utf8::character_count(key, utf8::IllFormed::MaximalSubpart) < MIN_REPEAT_KEY_CHARS) {
        return false;
    }
    std::lock_guard lock(prompt_store->mutex);
    if (!prompt_store->store) {
        return false;
    }
    TranscriptionPromptStore& store = *prompt_store->store;
    // The run keeps the key that started it, so each text is compared with the first one and not
    // with its predecessor. The count goes 1, 2, 3 for three similar segments, and the third is
    // the first to be suppressed.
    if (store.last_repeat_key &&
        dice_bigram_similarity(*store.last_repeat_key, key) >= REPEAT_SIMILARITY) {
        // Wrapping round to 0 would let repeats through again.
        if (store.repeat_count != std::numeric_limits<std::size_t>::max()) {
            ++store.repeat_count;
        }
        return store.repeat_count > REPEAT_LIMIT;
    }
    store.last_repeat_key = std::move(key);
    store.repeat_count = 1;
    return false;
}

std::chrono::nanoseconds seconds_to_duration(float seconds) {
    // Beyond this a time cannot be held in nanoseconds; back-ends never deliver such times.
    constexpr double MAX_SECONDS = 9.0e9;
    // The range must be tested before the conversion, which is undefined for values a 64-bit count
    // cannot hold; 9.0e9 s is 9.0e18 ns and still fits.
    if (!std::isfinite(seconds) || seconds < 0.0f || seconds > MAX_SECONDS) {
        return std::chrono::nanoseconds{};
    }
    return std::chrono::round<std::chrono::nanoseconds>(
        std::chrono::duration<double>(static_cast<double>(seconds)));
}

// Without a converter the time stays relative to the start of the group's audio.
std::chrono::nanoseconds map_start(const std::optional<AudioTimeConverter>& converter,
                                   std::chrono::nanoseconds local) {
    return converter ? converter->convert_start(local) : local;
}

std::chrono::nanoseconds map_end(const std::optional<AudioTimeConverter>& converter,
                                 std::chrono::nanoseconds local) {
    return converter ? converter->convert_end(local) : local;
}

void add_to_candidate(PromptCandidate& candidate, std::vector<std::string>& parts,
                      const std::string& text, std::optional<float> mean_probability) {
    const std::size_t chars = utf8::character_count(text, utf8::IllFormed::MaximalSubpart);
    // Counted before the acceptance test, so refused text lowers the accepted ratio: 10 accepted
    // and 10 refused characters give 0.5.
    candidate.total_chars += chars;
    if (chars < MIN_ACCEPTED_CHARS ||
        (mean_probability && *mean_probability < MIN_ACCEPTED_TOKEN_PROBABILITY)) {
        return;
    }
    parts.push_back(text);
    candidate.accepted_chars += chars;
    // A segment without probabilities is accepted but stays out of the mean instead of counting as
    // zero.
    if (mean_probability) {
        candidate.token_prob_sum += *mean_probability;
        ++candidate.token_prob_count;
    }
}

}  // namespace

Result<ProcessedResult> process_transcription_result(TranscriptionResult result,
                                                     const TranscriptAudioGroup& group,
                                                     std::chrono::nanoseconds audio_length,
                                                     const SharedPromptStore& prompt_store,
                                                     const ProofreadingEventSender& proofreading,
                                                     std::optional<std::vector<float>> embedding,
                                                     Location where) {
    ProcessedResult processed{
        .output = TranscriptionOutput{.texts = {},
                                      .embedding = std::move(embedding),
                                      .language_probability = result.language_probability,
                                      .language = result.language},
        .candidate = {},
    };
    std::vector<std::string> parts;
    // A recogniser may time a segment past the audio it was given (a model's window is longer
    // than the segment); such a time would land beyond the input's own time line.
    for (TranscriptionSegment& segment : result.segments) {
        const std::optional<float> mean_probability = mean_token_probability(segment);
        // Tested on the raw text, before cleaning can change the wording that the phrases match.
        if (is_known_hallucination(segment.text)) {
            continue;
        }
        std::string text = clean_transcript_output_light(segment.text);
        if (text.empty()) {
            continue;
        }
        // The size is in bytes: a single kana takes 3 and is left alone, two take 6 and are sent.
        if (result.language == Language::Japanese && text.size() >= MIN_PROOFREAD_BYTES) {
            text = RZ_TRY(proofread_ja(proofreading, std::move(text), where));
        }
        // Proofreading may have changed the text, so it is cleaned and tested for emptiness again.
        text = clean_transcript_output_light(text);
        if (text.empty()) {
            continue;
        }
        if (is_suppressed_repeat(prompt_store, text)) {
            continue;
        }
        // Must come before the text is moved into the output below.
        add_to_candidate(processed.candidate, parts, text, mean_probability);
        RZ_TRACE(TRANSCRIBER_FRONT_LOG_TARGET, "Segment: {} - {}", segment.start, segment.end);

        // The capped start is the lower bound of the end, which keeps clamp's bounds in order and
        // lifts an end before its start up to the start. With 4 s of audio, 3.5 to 6 s becomes 3.5
        // to 4 s, and 5 to 6 s becomes 4 to 4 s.
        const auto start = std::min(seconds_to_duration(segment.start), audio_length);
        const auto end = std::clamp(seconds_to_duration(segment.end), start, audio_length);
        processed.output.texts.push_back(TranscriptText{
            .text = std::move(text),
            .start = map_start(group.real_time_converter, start),
            .end = map_end(group.real_time_converter, end),
            .global_start = map_start(group.global_time_converter, start),
            .global_end = map_end(group.global_time_converter, end),
        });
    }
    processed.candidate.text =
        join_transcript_text_parts(parts, result.language.value_or(Language::Unknown));
    return processed;
}

}  // namespace razuvod::engine
