#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace razuvod::engine {

// Single-pass cleaning steps. Each has a UTF-8 form and a form over decoded characters
// (std::u32string), which the composed cleaners chain without re-encoding.

// Replaces every maximal run of white space by one ASCII space; leading and trailing runs
// become one space too, nothing is trimmed.
std::string normalize_whitespace(std::string_view text);
std::u32string normalize_whitespace(std::u32string_view text);

// Drops a repeatable punctuation mark that equals the character written just before it:
// "！！！" -> "！", "..." -> ".", while "!?" and "。、" stay.
std::string remove_consecutive_punctuation(std::string_view text);
std::u32string remove_consecutive_punctuation(std::u32string_view text);

// The last `count` characters, or the whole text when it is not longer.
std::string take_last_chars(std::string_view text, std::size_t count);
std::u32string_view take_last_chars(std::u32string_view text, std::size_t count);

// Removes the music symbols ♩ to ♯.
std::u32string remove_music_symbols(std::u32string_view text);

}  // namespace razuvod::engine
