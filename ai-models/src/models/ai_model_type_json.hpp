#pragma once

// The JSON and front-end forms of AIModelType: the value's name as a JSON string, wherever the
// value is carried (command arguments and results, settings, retrieval configuration).

#include <string>

#include "json/json_form.hpp"
#include "json/read_error.hpp"
#include "json/tree_fwd.hpp"
#include "json/types/fwd.hpp"
#include "models/ai_model_type.hpp"

namespace razuvod::json {
class Writer;
}

namespace razuvod::models {

// Writes the value's name as a JSON string.
void write_json(json::Writer& writer, AIModelType model);

// The value's name as a string value; lets `json::Tree tree = model;` work.
void to_json(json::Tree& tree, AIModelType model);

// Reads a JSON string through try_from, so an older name reads as its current value. A string
// that names no model fails with "Matching variant not found"; another kind of value is an
// "invalid type" error.
json::ReadResult<AIModelType> ai_model_type_from_json(const json::Tree& value);

// The same, found by record forms for fields of this type.
json::ReadResult<AIModelType> read_json(const json::Tree& value, json::As<AIModelType>);
// The value's name, as the debug forms of records show it.
void write_debug(std::string& out, AIModelType model);

// The front-end type definition: a string union of the 19 names, each with its description.
json::TypeDescription ai_model_type_type_definition(json::TypeCatalogue& catalogue);
// The same, found by record forms for fields of this type.
json::TypeDescription type_definition(json::TypeCatalogue& catalogue, json::As<AIModelType>);

}  // namespace razuvod::models
