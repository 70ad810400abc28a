#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

namespace razuvod::rag {

// A font's ToUnicode map: the text of each character code (one or two bytes, as a 16-bit
// value). An entry whose text is empty counts as present.
using CodeMap = std::unordered_map<std::uint16_t, std::string>;

// The text of each one-byte code of a simple font, read through its glyph names; empty for a
// code that no name maps, which the text then leaves out.
using SimpleFontText = std::array<std::string, 256>;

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
    // A simple font without ToUnicode map whose encoding no legacy encoding label names: its
    // codes through its /Differences, its base encoding or its program's built-in encoding.
    std::shared_ptr<const SimpleFontText> glyph_text;
    std::shared_ptr<const GlyphWidths> widths;
};

}  // namespace razuvod::rag
