#pragma once

#include <cstdint>
#include <string>

#include "json/json_form.hpp"

namespace razuvod::rag {

// The search mode of a corpus. JSON: "vectorOnly", "hybrid".
enum class RagMode : std::uint8_t {
    // Vector search only; a configured full-text store is ignored.
    VectorOnly,
    // Vector and full-text search, fused by reciprocal-rank fusion.
    Hybrid,
};

void write_json(json::Writer& writer, RagMode mode);
json::ReadResult<RagMode> read_json(const json::Tree& value, json::As<RagMode>);
void write_debug(std::string& out, RagMode mode);
// Registers `razuvod_rag::config::RagMode`, a string enumeration.
json::TypeDescription type_definition(json::TypeCatalogue& catalogue, json::As<RagMode>);

}  // namespace razuvod::rag
