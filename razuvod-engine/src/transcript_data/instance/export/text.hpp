#pragma once

// The plain-text forms of the transcript export: clock labels and line wrapping.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace razuvod::engine {

// A line is broken as soon as it holds this many characters.
inline constexpr std::size_t WRAP_CHARACTERS = 1001;

// "HH:MM:SS" of a time in seconds: whole hours (not wrapped, so 100 hours print as 100),
// minutes and seconds, each at least two digits.
std::string text_clock(double seconds);

struct LineWrapState {
    // Characters in the line.
    std::size_t characters = 0;
    // The byte position of its last white-space character.
    std::optional<std::size_t> last_white_space;
};

LineWrapState line_wrap_state(std::string_view line);

// Appends the text with its lines wrapped at WRAP_CHARACTERS characters: at the line's last
// white space when it has one (that character dropped, white space trimmed on both sides of the
// break), otherwise right after the 1001st character. Line feeds end a line with its trailing
// white space trimmed; the last line is appended as it is, without a line feed.
void write_wrapped_text(std::string& out, std::string_view text);

}  // namespace razuvod::engine
