#pragma once

#include <cstddef>
#include <string_view>

namespace razuvod::rag {

// What the characters of a decoded text say about the Japanese reading of its bytes.
enum class JapaneseEvidence {
    // A character no Japanese legacy encoding holds as text: another script's, a private-use,
    // unassigned or control code point.
    None,
    // Characters of the Japanese encodings without kana: ideographs, and the Greek, Cyrillic,
    // Roman numerals, symbols and full-width forms of JIS X 0208 with its cp932 extensions,
    // JIS X 0212, and a lone half-width katakana. Japanese text of kanji alone, or another
    // East Asian text read as Japanese.
    Ideographs,
    // Hiragana or katakana, which only Japanese text is made of; half-width katakana when two
    // stand together, as words of them do.
    Kana,
};

// Read up to the first kana or the first character no Japanese encoding holds: either decides,
// so a long Japanese text is looked at only up to its first kana.
JapaneseEvidence japanese_evidence(std::string_view text);

// Whether nearly every character of the UTF-8 text belongs to the writing system most of them
// suggest (coherent_script_characters). A text read in the wrong encoding or byte order
// scatters its characters over the scripts.
bool keeps_to_its_scripts(std::string_view text);

// How many characters of the UTF-8 text belong to the writing system most of them suggest
// (Japanese: kana and ideographs; Korean: hangul and ideographs; else one script), neutral
// characters (digits, punctuation, white space) included. Private-use, unassigned and control
// code points count for none: the wrong byte order of UTF-16 scatters its units over them.
std::size_t coherent_script_characters(std::string_view text);

}  // namespace razuvod::rag
