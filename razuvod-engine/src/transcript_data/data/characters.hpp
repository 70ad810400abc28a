#pragma once

// Characters (Unicode scalar values) of UTF-8 text and the character classes that decide
// where words meet. An ill-formed UTF-8 sequence reads as one U+FFFD.

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "utf8/white_space.hpp"

namespace razuvod::engine {

// A text split into characters, keeping where each one lies in the bytes.
struct DecodedText {
    std::vector<char32_t> chars{};
    // Byte offset of every character, plus the text's length at the end (chars.size() + 1).
    std::vector<std::size_t> offsets{};
};

DecodedText decode_utf8(std::string_view text);

// The first / last character, or nothing for the empty text.
std::optional<char32_t> first_char(std::string_view text);
std::optional<char32_t> last_char(std::string_view text);

// The Alphabetic property or general category Nd, Nl or No: letters and digits of every
// script, CJK ideographs, kana, Hangul and Thai letters included.
bool is_alphanumeric(char32_t c);

}  // namespace razuvod::engine
