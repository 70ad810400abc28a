#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace razuvod::rag {

// The glyph name of each one-byte code; empty for a code without one.
using BuiltinEncoding = std::array<std::string, 256>;

// The built-in encoding a Type 1 font program defines in its clear-text part: the standard one
// ("/Encoding StandardEncoding def") or the "dup <code> /<name> put" entries of an
// "/Encoding 256 array". None when the part before "eexec" defines no encoding.
std::optional<BuiltinEncoding> type1_builtin_encoding(std::string_view program);

}  // namespace razuvod::rag
