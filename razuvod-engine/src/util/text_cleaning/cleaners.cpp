/*
 * Chains the single steps into the cleaners for recognition and proofreading, passing decoded
 * characters along and encoding only at the end. The text to clean first has its spacing and
 * punctuation normalised; then the paths split into compressing repeated phrases in place,
 * dropping whole sentences, or reducing the text to a key. Trimming follows the removals, because
 * these can leave white space at the edges, and a length limit is applied last.
 */
#include "util/text_cleaning/cleaners.hpp"

#include <cstddef>
#include <vector>

#include "utf8/utf8.hpp"
#include "utf8/white_space.hpp"
#include "util/text_cleaning/character_steps.hpp"
#include "util/text_cleaning/consecutive_repeats.hpp"
#include "util/text_cleaning/sentences.hpp"

namespace razuvod::engine {
namespace {

// Every caller searches repeats of units of at least 2 characters occurring at least 3 times
// and ignores repeated sentences whose key is shorter than 3 characters.
constexpr std::size_t MIN_REPEAT_UNIT_LEN = 2;
constexpr std::size_t MIN_REPEATS = 3;
constexpr std::size_t MIN_SENTENCE_KEY_CHARS = 3;

constexpr std::size_t WHISPER_PROMPT_MAX_CHARS = 320;
constexpr std::size_t PROOFREAD_PREV_MAX_CHARS = 360;

// Normalised white space with punctuation runs collapsed: the first two steps of every cleaner.
std::u32string normalize_spacing_and_punctuation(std::string_view text) {
    // A line feed that counts as white space is a plain space after this, so it no longer ends a
    // sentence in the later steps. Marks with white space between them, as in "! !", stay apart.
    return remove_consecutive_punctuation(
        normalize_whitespace(utf8::decode(text, utf8::IllFormed::MaximalSubpart)));
}

// Leaves out every sentence that holds a repeated phrase.
std::u32string drop_sentences_with_repeats(std::u32string_view text) {
    std::u32string out;
    out.reserve(text.size());
    for (const std::u32string_view sentence : split_sentences(text)) {
        // Each sentence is tested alone, so a repeat that spans terminators is not seen here:
        // "そうだ！そうだ！そうだ！" passes, and remove_repeated_sentences deals with it afterwards.
        if (!contains_consecutive_repeat(sentence, MIN_REPEAT_UNIT_LEN, MIN_REPEATS)) {
            out.append(sentence);
        }
    }
    return out;
}

// The proofreading cleaners' common steps.
std::u32string clean_for_proofreading(std::string_view text) {
    const std::u32string normalized = normalize_spacing_and_punctuation(text);
    return remove_repeated_sentences(drop_sentences_with_repeats(normalized),
                                     MIN_SENTENCE_KEY_CHARS, RepeatedSentences::DropAll);
}

// Expects trimmed text, since the test for emptiness does not look for white space. The cut counts
// characters, so it may begin in the middle of a sentence or at a space, which is not trimmed
// again.
std::optional<std::string> last_chars_unless_empty(std::u32string_view text,
                                                   std::size_t max_chars) {
    if (text.empty()) {
        return std::nullopt;
    }
    return utf8::encode(take_last_chars(text, max_chars));
}

}  // namespace

std::optional<std::string> clean_for_whisper(std::string_view text) {
    // Phrases are compressed before sentences are compared, so that a looped sentence can match
    // its plain form: "ありがとうありがとうありがとう！ありがとう！" first becomes "ありがとう！ありがとう！" and then "ありがとう！".
    const std::u32string compressed = compress_consecutive_repeats(
        normalize_spacing_and_punctuation(text), MIN_REPEAT_UNIT_LEN, MIN_REPEATS);
    const std::u32string deduplicated =
        remove_repeated_sentences(compressed, MIN_SENTENCE_KEY_CHARS, RepeatedSentences::KeepFirst);
    return last_chars_unless_empty(utf8::trim_white_space(deduplicated), WHISPER_PROMPT_MAX_CHARS);
}

std::string clean_transcript_output_light(std::string_view text) {
    const std::u32string compressed = compress_consecutive_repeats(
        normalize_spacing_and_punctuation(text), MIN_REPEAT_UNIT_LEN, MIN_REPEATS);
    // Music symbols still take part in the phrase search: "la♪la♪la♪" is three copies of "la♪",
    // compressed to "la♪" and then reduced to "la". Trimming comes last because a removed symbol
    // may leave a space at the edge.
    return utf8::encode(utf8::trim_white_space(remove_music_symbols(compressed)));
}

std::string make_repeat_suppression_key(std::string_view text) {
    // The whole text becomes one key, so marks between its sentences stay: "はい！ そう。。" gives
    // "はい！そう".
    return utf8::encode(normalize_sentence_key(normalize_spacing_and_punctuation(text)));
}

std::string clean_for_llm_proofread_input(std::string_view text) {
    return utf8::encode(utf8::trim_white_space(clean_for_proofreading(text)));
}

std::optional<std::string> clean_for_llm_proofread_prev(std::optional<std::string_view> prev,
                                                        std::string_view current) {
    if (!prev) {
        return std::nullopt;
    }
    const std::u32string cleaned = clean_for_proofreading(*prev);
    // The overlapping tail goes before the cut to the limit, so the sentences dropped here use up
    // none of the 360 characters.
    const std::u32string trimmed_tail = trim_prev_tail_if_contained_in_current(
        cleaned, utf8::decode(current, utf8::IllFormed::MaximalSubpart));
    return last_chars_unless_empty(utf8::trim_white_space(trimmed_tail), PROOFREAD_PREV_MAX_CHARS);
}

}  // namespace razuvod::engine
