#pragma once

#include <cstdint>
#include <string>

#include "json/json_form.hpp"

namespace razuvod::rag {

// Which fields of the full-text index a hybrid search queries. JSON: "surfaceOnly",
// "surfaceAndYomi".
enum class LexicalMode : std::uint8_t {
    // The written form only; the default.
    SurfaceOnly,
    // The written form and the Japanese reading (yomi).
    SurfaceAndYomi,
};

void write_json(json::Writer& writer, LexicalMode mode);
json::ReadResult<LexicalMode> read_json(const json::Tree& value, json::As<LexicalMode>);
// SurfaceOnly
void write_debug(std::string& out, LexicalMode mode);
// Registers `razuvod_rag::lexical::LexicalMode`, a string enumeration.
json::TypeDescription type_definition(json::TypeCatalogue& catalogue, json::As<LexicalMode>);

}  // namespace razuvod::rag
