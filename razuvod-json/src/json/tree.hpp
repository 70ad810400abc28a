#pragma once

// The JSON document tree and helpers that build tree values with the same rules the Writer
// applies to text. Include from .cpp files only.

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "json/tree_fwd.hpp"

namespace razuvod::json {

// A string value; ill-formed UTF-8 becomes U+FFFD (the tree refuses to print it otherwise).
Tree string_value(std::string_view text);

// A number value holding the float's shortest text (0.1f prints as 0.1); null when not finite.
Tree number_value(float value);

// A number value; null when not finite.
Tree number_value(double value);

// Compact text of a tree (members in key order), UTF-8 written raw. Never throws.
std::string to_compact_text(const Tree& tree);

}  // namespace razuvod::json
