#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace razuvod::engine::utf8 {

// The code point that starts at `pos` and its length in bytes; a malformed sequence reads as
// U+FFFD of one byte.
std::pair<char32_t, std::size_t> decode_at(std::string_view text, std::size_t pos);

// Unicode's White_Space property.
bool is_white_space(char32_t c);

// The text's code points (malformed bytes as U+FFFD).
std::vector<char32_t> code_points(std::string_view text);

// Appends the code point's UTF-8 form.
void append(std::string& out, char32_t c);

// The bytes as UTF-8 text, each maximal invalid subsequence replaced by U+FFFD.
std::string decode_lossy(std::string_view bytes);

// Trims Unicode white space at both ends.
std::string_view trim(std::string_view text);

}  // namespace razuvod::engine::utf8
