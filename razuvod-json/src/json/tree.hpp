#pragma once

// The JSON document tree and helpers that build tree values with the same rules the Writer
// applies to text. Include from .cpp files only.

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "json/tree_fwd.hpp"
#include "json/writer.hpp"

namespace razuvod::json {

// A string value; ill-formed UTF-8 becomes U+FFFD (the tree refuses to print it otherwise).
Tree string_value(std::string_view text);

// A number value holding the float's shortest text (0.1f prints as 0.1); null when not finite.
Tree number_value(float value);

// A number value; null when not finite.
Tree number_value(double value);

// Compact text of a tree (members in key order), UTF-8 written raw. Never throws.
std::string to_compact_text(const Tree& tree);

// The tree of text the Writer wrote; null should it nest deeper than parse() accepts.
Tree parse_written(std::string_view text);

// The tree of a value's write_json text: the tree form (nlohmann's to_json hook) of a type
// whose text form is its one definition.
template <class T>
Tree written_tree(const T& value) {
    std::string text;
    Writer writer(text);
    write_json(writer, value);
    return parse_written(text);
}

}  // namespace razuvod::json
