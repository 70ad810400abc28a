#pragma once

#include <source_location>
#include <string>
#include <string_view>

#include "error_stack/result.hpp"

namespace razuvod::mecab {
class Analyser;
struct MorphemeView;
}  // namespace razuvod::mecab

namespace razuvod::rag {

// UniDic's column holding the pronunciation of the base form (katakana with the long-vowel
// mark): an inflected form reads as its dictionary form.
inline constexpr std::size_t BASE_FORM_PRONUNCIATION_COLUMN = 11;

// The reading text of `text`: the normalised readings of its morphemes, one space between them,
// none at either end; empty when no morpheme yields one. A morpheme's reading is its base-form
// pronunciation, or its surface when the dictionary gives none (unknown words, symbols). The
// document side and the query side of the reading search both go through it.
Result<std::string> reading_text(const mecab::Analyser& analyser, std::string_view text,
                                 Location where = std::source_location::current());

// Appends the morpheme's normalised reading to `out`, one space after what `out` holds; nothing
// when the reading normalises to nothing.
void append_reading(std::string& out, const mecab::MorphemeView& morpheme);

// Makes hiragana, full-width ASCII and the ideographic space compare equal to katakana, ASCII
// and the space: hiragana ぁ..ゖ become katakana, full-width ！..～ become ASCII, U+3000 a space;
// runs of white space become one space with none at either end; ASCII letters are upper-cased.
// Every other character (katakana, ー, ゝ ゞ ゟ, half-width katakana, ...) stays as it is.
std::string normalize_reading(std::string_view reading);

}  // namespace razuvod::rag
