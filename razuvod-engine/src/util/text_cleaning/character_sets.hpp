#pragma once

namespace razuvod::engine {

// The character classes the text cleaners work with.

// Marks whose runs of one and the same mark collapse to one: ! , . : ; ? … 、 。 ！ ？
constexpr bool is_repeatable_punctuation(char32_t c) {
    switch (c) {
        case U'!':
        case U',':
        case U'.':
        case U':':
        case U';':
        case U'?':
        case U'\u2026':  // …
        case U'\u3001':  // 、
        case U'\u3002':  // 。
        case U'\uFF01':  // ！
        case U'\uFF1F':  // ？
            return true;
        default:
            return false;
    }
}

// Characters that end a sentence: line feed, ! ? 。 ！ ？ (not the full stop, not 、).
constexpr bool is_sentence_terminator(char32_t c) {
    switch (c) {
        case U'\n':
        case U'!':
        case U'?':
        case U'\u3002':
        case U'\uFF01':
        case U'\uFF1F':
            return true;
        default:
            return false;
    }
}

// Marks stripped from the end of a sentence key: 。 、 ！ ？ ! ? … .
constexpr bool is_key_tail_mark(char32_t c) {
    switch (c) {
        case U'\u3002':
        case U'\u3001':
        case U'\uFF01':
        case U'\uFF1F':
        case U'!':
        case U'?':
        case U'\u2026':
        case U'.':
            return true;
        default:
            return false;
    }
}

// ♩ ♪ ♫ ♬ ♭ ♮ ♯ (U+2669 to U+266F), which recognisers emit for music.
constexpr bool is_music_symbol(char32_t c) {
    return c >= 0x2669 && c <= 0x266F;
}

}  // namespace razuvod::engine
