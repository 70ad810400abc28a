/*
 * Joins text on two levels. Segments or parts of one recognition go through a PieceJoiner, which
 * remembers the last character seen and decides at each seam whether a space is missing; whole
 * transcriptions are joined by a loop that also weighs the languages on both sides. Both levels
 * use needs_boundary_space for seams between spaced texts. The plain-text form of a summary is
 * made here too.
 */
#include "transcript_data/data/transcript_text.hpp"

#include <string_view>

#include "transcript_data/data/characters.hpp"
#include "utf8/white_space.hpp"
#include "util/markdown/plain_text.hpp"

namespace razuvod::engine {
namespace {

// Japanese, Khmer, Korean, Lao, Burmese, Thai and Chinese are joined without spaces.
bool is_no_space_language(std::optional<Language> lang) {
    // An absent language counts as spaced, here and for each caller that negates the result.
    if (!lang) {
        return false;
    }
    switch (*lang) {
        case Language::Japanese:
        case Language::Khmer:
        case Language::Korean:
        case Language::Lao:
        case Language::Burmese:
        case Language::Thai:
        case Language::Chinese:
            return true;
        default:
            return false;
    }
}

// Characters after which a word gets a space: ! " ) , . : ; ? ] ” »
bool is_closing_punctuation(char32_t c) {
    switch (c) {
        case U'!':
        case U'"':
        case U')':
        case U',':
        case U'.':
        case U':':
        case U';':
        case U'?':
        case U']':
        case U'\u201D':
        case U'\u00BB':
            return true;
        default:
            return false;
    }
}

// Characters that may open a word after closing punctuation: " ' (
bool is_opening(char32_t c) {
    return c == U'"' || c == U'\'' || c == U'(';
}

// Appends pieces one by one, adding the missing space at each seam of a spaced language.
class PieceJoiner {
  public:
    explicit PieceJoiner(std::optional<Language> lang) : spaced_(!is_no_space_language(lang)) {}

    // In a spaced language "Hello," followed by "world" becomes "Hello, world", while "Hello, "
    // followed by "world" gets no second space because the last character is already white space.
    void append(std::string_view piece) {
        if (spaced_ && started_) {
            const std::optional<char32_t> first = first_char(piece);
            // Both characters can be absent: first for an empty piece, last_ as long as only empty
            // pieces have come. No space is added then, so leading empty pieces leave nothing
            // behind.
            if (first && last_ && !utf8::is_white_space(*first) && !utf8::is_white_space(*last_) &&
                needs_boundary_space(*last_, *first)) {
                text_.push_back(' ');
            }
        }
        started_ = true;
        text_.append(piece);
        // An empty piece leaves the last character as it was.
        if (!piece.empty()) {
            last_ = last_char(piece);
        }
    }

    // Moves the text out, so the joiner is spent afterwards; the && makes callers say so with
    // std::move.
    std::string take() && { return std::move(text_); }
    std::string_view text() const { return text_; }

  private:
    bool spaced_;
    bool started_ = false;
    std::optional<char32_t> last_{};
    std::string text_{};
};

}  // namespace

bool needs_boundary_space(char32_t prev, char32_t next) {
    const bool next_is_alphanumeric = is_alphanumeric(next);
    // Word against word, with brackets counted as part of the words: "a" and "b", ")" and "a", or
    // "a" and "(" are parted.
    if ((is_alphanumeric(prev) || prev == U')') && (next_is_alphanumeric || next == U'(')) {
        return true;
    }
    // Quotes and apostrophes open a word only after closing punctuation. "." before a double quote
    // gets a space, but a letter before one does not, since that quote may be closing the word.
    return is_closing_punctuation(prev) && (next_is_alphanumeric || is_opening(next));
}

std::string join_transcript_text_parts(std::span<const std::string> parts, Language lang) {
    PieceJoiner joiner(lang);
    for (const std::string& part : parts) {
        joiner.append(part);
    }
    return std::move(joiner).take();
}

std::string TranscriptDataV1::manuscript_text() const {
    PieceJoiner joiner(lang);
    for (const SegmentV1& segment : transcript) {
        joiner.append(segment.text);
    }
    return std::move(joiner).take();
}

std::vector<std::string> TranscriptDataV1::manuscript_pieces() const {
    PieceJoiner joiner(lang);
    std::vector<std::string> pieces;
    pieces.reserve(transcript.size());
    for (const SegmentV1& segment : transcript) {
        // Measured before the append, so that the piece cut out below starts with the space the
        // joiner may add. For "Hello," and "world" the pieces are "Hello," and " world".
        const std::size_t from = joiner.text().size();
        joiner.append(segment.text);
        // The view is copied into a string at once, because the next append may reallocate the
        // joiner's text.
        pieces.emplace_back(joiner.text().substr(from));
    }
    return pieces;
}

std::string join_transcript_manuscripts(std::span<const TranscriptDataV1> transcriptions,
                                        std::span<const std::size_t> selection) {
    std::string result;
    std::optional<Language> prev_lang;
    for (const std::size_t index : selection) {
        if (index >= transcriptions.size()) {
            continue;
        }
        const TranscriptDataV1& transcription = transcriptions[index];
        const std::string text = transcription.manuscript_text();
        if (text.empty()) {
            continue;
        }
        // The characters are dereferenced unchecked, which rests on both strings being non-empty:
        // result is tested first and an empty text was skipped above.
        if (!result.empty() &&
            should_insert_manuscript_boundary_space(*last_char(result), *first_char(text),
                                                    prev_lang, transcription.lang)) {
            result.push_back(' ');
        }
        result += text;
        // Set only for a transcription that added text, so a skipped one does not affect how the
        // next seam is judged.
        prev_lang = transcription.lang;
    }
    return result;
}

bool should_insert_manuscript_boundary_space(char32_t prev, char32_t next,
                                             std::optional<Language> prev_lang,
                                             std::optional<Language> next_lang) {
    if (utf8::is_white_space(prev) || utf8::is_white_space(next)) {
        return false;
    }
    const bool prev_spaced = !is_no_space_language(prev_lang);
    const bool next_spaced = !is_no_space_language(next_lang);
    // Spaced text before Japanese gets a space, Japanese before Japanese none; the characters no
    // longer matter here.
    if (!next_spaced) {
        return prev_spaced;
    }
    // When a no-space text comes before a spaced one, a space is added even where
    // needs_boundary_space would refuse it, for example before a comma.
    return prev_spaced ? needs_boundary_space(prev, next) : true;
}

// The stored summary stays as Markdown; the conversion is done anew on each call.
Result<std::string> TranscriptSummaryV1::get_plain_text(Location where) const {
    return add_caller(markdown_to_plain_text(summary), where);
}

}  // namespace razuvod::engine
