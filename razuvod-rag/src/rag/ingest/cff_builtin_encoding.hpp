#pragma once

#include <optional>
#include <string_view>

#include "rag/ingest/type1_builtin_encoding.hpp"

namespace razuvod::rag {

// The built-in encoding of a CFF font program (a PDF's FontFile3 of subtype Type1C): the glyph
// name of each code, through the program's encoding (the standard one, or its own codes and
// supplements) and its charset (ISOAdobe, or its own string ids), a name read among CFF's
// standard strings or the program's string index. None for a CID-keyed program, whose codes are
// no glyph names, and for bytes that hold no readable font; a glyph whose name cannot be read
// (an offset or id outside the program, the Expert charsets) leaves its code empty.
std::optional<BuiltinEncoding> cff_builtin_encoding(std::string_view program);

}  // namespace razuvod::rag
