#pragma once

// The JSON form of an engine error: {"type": kind name, "details": payload}, "details" left out
// for kinds without a written payload. Writing never fails.

#include "json/tree_fwd.hpp"

namespace razuvod::json {
class Writer;
}

namespace razuvod::engine {

class EngineError;

// Appends the compact text: "type" first, then "details"; record members in declaration order.
void write_json(json::Writer& writer, const EngineError& error);

// The document tree (members in key order); lets `json::Tree tree = error;` work.
void to_json(json::Tree& tree, const EngineError& error);

}  // namespace razuvod::engine
