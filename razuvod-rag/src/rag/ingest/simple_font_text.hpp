#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "rag/ingest/pdf_font_info.hpp"
#include "rag/ingest/type1_builtin_encoding.hpp"

namespace razuvod::rag {

// What a simple font's dictionary and program say of the glyph name of each code.
struct SimpleFontEncoding {
    // The font's /Encoding is a dictionary (else a name, or absent).
    bool dictionary = false;
    // The /Encoding name, or the /BaseEncoding of the dictionary.
    std::optional<std::string> base{};
    // The /Differences entries: code and glyph name.
    std::vector<std::pair<unsigned char, std::string>> differences{};
    // The built-in encoding of the embedded Type 1 or CFF program.
    std::optional<BuiltinEncoding> builtin{};
};

// The text of each code through its glyph name: the /Differences over the base encoding, which
// is the named one, else the program's built-in encoding, else (for a dictionary)
// StandardEncoding; each name looked up in the Adobe Glyph List, a name it does not know giving
// a printable ASCII code its byte. None for a font whose encoding
// is a name a legacy encoding label stands for (WinAnsiEncoding reads as windows-1252), and for
// one with neither encoding nor program, whose bytes are left to the best-effort guess.
std::shared_ptr<const SimpleFontText> simple_font_text(const SimpleFontEncoding& encoding);

}  // namespace razuvod::rag
