#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace razuvod::utf8 {

// UTF-8 text and Unicode scalar values. Well-formed is the Unicode standard's table of
// well-formed byte sequences: no overlong forms, no encoded surrogates, nothing above U+10FFFF.

inline constexpr char32_t REPLACEMENT_CHARACTER = U'\uFFFD';
// The UTF-8 form of U+FFFD.
inline constexpr std::string_view REPLACEMENT_BYTES = "\xEF\xBF\xBD";

// How many bytes of an ill-formed sequence one U+FFFD stands for.
enum class IllFormed {
    // The maximal subpart: the longest start of a well-formed sequence, at least one byte (the
    // practice the Unicode standard recommends). "\xE3\x81z" reads as U+FFFD, 'z'.
    MaximalSubpart,
    // One byte. "\xE3\x81z" reads as U+FFFD, U+FFFD, 'z'.
    EachByte,
};

// One character read from the text: its scalar value (U+FFFD for ill-formed bytes), the bytes
// it covers and whether they are well-formed.
struct Decoded {
    char32_t value = 0;
    std::size_t length = 0;
    bool well_formed = false;
};

// Reads the character at `pos`, which must be inside `text`.
Decoded decode_at(std::string_view text, std::size_t pos, IllFormed rule);

bool is_valid(std::string_view text);

// The text's characters.
std::u32string decode(std::string_view text, IllFormed rule);

// How many characters decode() reads from the text.
std::size_t character_count(std::string_view text, IllFormed rule);

// Appends the text with every ill-formed sequence replaced by U+FFFD; well-formed bytes are
// copied as they are.
void append_repaired(std::string& out, std::string_view text, IllFormed rule);
std::string repaired(std::string_view text, IllFormed rule);

// Appends one scalar value as UTF-8.
void append(std::string& out, char32_t c);
std::string encode(std::u32string_view chars);

}  // namespace razuvod::utf8
