#pragma once

#include <array>
#include <string_view>

namespace razuvod::rag {

// The glyph name of each one-byte code under a base encoding of PDF simple fonts; an empty name
// for a code the encoding leaves undefined.
using GlyphNames = std::array<std::string_view, 256>;

// The encoding PDF names "StandardEncoding", "WinAnsiEncoding", "MacRomanEncoding",
// "MacExpertEncoding" or "PDFDocEncoding"; none for another name.
const GlyphNames* base_encoding_names(std::string_view name);

}  // namespace razuvod::rag
