#pragma once

#include <string>
#include <string_view>

#include "error_stack/result.hpp"
#include "json/tree_fwd.hpp"

// Tool input schemas in the Gemma 4 declarations: only the members a model needs, type names
// in capitals.
namespace razuvod::engine::llm::gemma4 {

// Whether the schema's "type" (a string, or an array of strings) names `name`, ignoring ASCII
// case.
bool schema_has_type(const json::Tree& schema, std::string_view name);
// A type string as its upper-case delimited text; arrays item by item.
Result<std::string> render_gemma_schema_type(const json::Tree& value);
// Objects as schemas (not top level), arrays item by item, anything else as a value.
Result<std::string> render_gemma_nested_schema(const json::Tree& value);
Result<std::string> render_gemma_schema_object(const json::Tree& schema, bool top_level);
Result<std::string> render_gemma_schema_properties(const json::Tree& value);

}  // namespace razuvod::engine::llm::gemma4
