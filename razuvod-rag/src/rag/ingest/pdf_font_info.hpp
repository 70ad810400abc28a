#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

namespace razuvod::rag {

// A font's ToUnicode map: the text of each character code (one or two bytes, as a 16-bit
// value). An entry whose text is empty counts as present.
using CodeMap = std::unordered_map<std::uint16_t, std::string>;

// How far each shown glyph moves the text position, in thousandths of the font size: what tells
// a gap between two strings from text that continues.
struct GlyphWidths {
    // Codes of two bytes (a CID font with an Identity encoding), else of one byte.
    bool two_byte_codes = false;
    // Codes of one or two bytes whose count only the decoded text gives (a CID font with a
    // predefined CMap): the width is then the decoded characters times `default_width`.
    bool per_character = false;
    std::unordered_map<std::uint32_t, float> by_code;
    float default_width = 500;
};

// What the decoding of a PDF string needs of its font.
struct FontInfo {
    // The font's declared encoding as text: a predefined encoding's or a CMap's name as the
    // file gives it ("WinAnsiEncoding", "90ms-RKSJ-H"), possibly followed by its differences.
    std::optional<std::string> encoding;
    // Shared: fonts of many names and pages may use one map.
    std::shared_ptr<const CodeMap> to_unicode;
    // A CID font without ToUnicode map whose character collection is a registered one: the text
    // of each code through its CMap and the collection's CID-to-Unicode table.
    std::shared_ptr<const CodeMap> cid_text;
    std::shared_ptr<const GlyphWidths> widths;
};

}  // namespace razuvod::rag
