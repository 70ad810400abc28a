#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace razuvod::app::setup {

// The longest file stem, in UTF-8 bytes.
inline constexpr std::size_t MAX_FILE_STEM_BYTES = 255;

// An input's name made safe as the stem of a file in the session folder: the characters
// / ? < > \ : * | and the double quote and the control characters (U+0000 to U+001F, U+0080 to
// U+009F) are removed with nothing in their place; full stops alone become ""; the rest is cut
// to at most 255 bytes on a character boundary. Ill-formed bytes are replaced by U+FFFD first.
std::string safe_file_stem(std::string_view name);

}  // namespace razuvod::app::setup
