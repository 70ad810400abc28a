#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace razuvod::rag {

// Where Debian's aglfn package keeps the Adobe Glyph List: one "name;XXXX[ XXXX…]" line per
// glyph name, the code points in hexadecimal.
inline constexpr std::string_view GLYPH_LIST_PATH = "/usr/share/aglfn/glyphlist.txt";

// The text a glyph name stands for, by the list's own rules: the name up to its first period,
// split into components at underscores ("f_f_i"), each component looked up in the list or read
// as "uniXXXX…" (code points of four upper-case hexadecimal digits) or "uXXXX" to "uXXXXXX".
// A Latin ligature gives its letters ("fi" gives f and i, not U+FB01). None when no component
// gives text. The list is read once per process.
std::optional<std::string> glyph_name_text(std::string_view name,
                                           const std::filesystem::path& list = GLYPH_LIST_PATH);

}  // namespace razuvod::rag
