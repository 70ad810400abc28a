#pragma once

#include <cstddef>
#include <string_view>

namespace razuvod::rag {

// What the characters of a decoded text say about the Japanese reading of its bytes.
enum class JapaneseEvidence {
    // Characters no Japanese text holds: other scripts, private-use or unassigned code points.
    None,
    // CJK ideographs (and punctuation, full-width forms, ASCII) without kana: Japanese text of
    // kanji alone, or another East Asian text read as Japanese.
    Ideographs,
    // Hiragana or katakana, which only Japanese text is made of.
    Kana,
};

// The first kana decides, so a long Japanese text is looked at only up to its first kana.
JapaneseEvidence japanese_evidence(std::string_view text);

// How many characters of the UTF-8 text belong to the writing system most of them suggest
// (Japanese: kana and ideographs; Korean: hangul and ideographs; else one script), neutral
// characters (digits, punctuation, white space) included. Private-use, unassigned and control
// code points count for none: the wrong byte order of UTF-16 scatters its units over them.
std::size_t coherent_script_characters(std::string_view text);

}  // namespace razuvod::rag
