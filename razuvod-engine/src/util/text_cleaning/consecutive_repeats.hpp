#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace razuvod::engine {

// Recognisers caught in a loop repeat a phrase ("ありがとうありがとうありがとう"). These find
// a unit of at least `min_unit_len` characters (at most 32) that follows itself at least
// `min_repeats` times in a row. White space is ignored when comparing units, so "ha ha ha"
// is three copies of "ha". Both counts are taken as at least 1; every caller passes 2 and 3.

// Keeps the first copy of each such run and drops the others. When something is dropped the
// text is rebuilt from the kept characters: white space inside a kept stretch stays, a gap
// that held white space becomes one space, and text before the first and after the last kept
// character is left out. When nothing is dropped the text is returned unchanged.
std::string compress_consecutive_repeats(std::string_view text, std::size_t min_unit_len,
                                         std::size_t min_repeats);
std::u32string compress_consecutive_repeats(std::u32string_view text, std::size_t min_unit_len,
                                            std::size_t min_repeats);

// Whether the text, with all white space removed, holds such a run.
bool contains_consecutive_repeat(std::string_view text, std::size_t min_unit_len,
                                 std::size_t min_repeats);
bool contains_consecutive_repeat(std::u32string_view text, std::size_t min_unit_len,
                                 std::size_t min_repeats);

}  // namespace razuvod::engine
