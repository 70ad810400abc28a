#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace razuvod::json {

// One step of UTF-8 decoding at a position: the bytes it covers and whether they form a
// well-formed character. An ill-formed step covers the maximal subpart of a broken sequence
// (at least one byte), so each broken sequence is replaced by exactly one U+FFFD.
struct Utf8Step {
    std::size_t length = 0;
    bool valid = false;
};

// Decodes one step at `pos` (which must be inside `text`).
Utf8Step utf8_step(std::string_view text, std::size_t pos);

bool is_valid_utf8(std::string_view text);

// Appends `text`, replacing every ill-formed sequence by U+FFFD.
void append_repaired_utf8(std::string& out, std::string_view text);

std::string repaired_utf8(std::string_view text);

// The UTF-8 encoding of U+FFFD REPLACEMENT CHARACTER.
inline constexpr std::string_view REPLACEMENT_CHARACTER = "\xEF\xBF\xBD";

}  // namespace razuvod::json
