#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

namespace razuvod::rag {

// A font's ToUnicode map: the text of each character code (one or two bytes, as a 16-bit
// value). An entry whose text is empty counts as present.
using CodeMap = std::unordered_map<std::uint16_t, std::string>;

// What the decoding of a PDF string needs of its font.
struct FontInfo {
    // The font's declared encoding as text: a predefined encoding's or a CMap's name as the
    // file gives it ("WinAnsiEncoding", "90ms-RKSJ-H"), possibly followed by its differences.
    std::optional<std::string> encoding;
    std::optional<CodeMap> to_unicode;
};

}  // namespace razuvod::rag
