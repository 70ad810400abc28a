#pragma once

#include <expected>
#include <string>

#include "json/tree_fwd.hpp"
#include "llm/jinja/nodes.hpp"
#include "llm/jinja/template_error.hpp"

namespace razuvod::engine::llm::jinja {

// Renders the node tree with the variables of `context` (a JSON object; anything else counts as
// no variables). As Jinja 2 with its default settings: an undefined value prints as nothing and
// is false, a member of an undefined value is an error, nothing is escaped; texts print as they
// are, integers in decimal, booleans as True / False, null as None. Printing a list, a map or a
// fractional number fails, as does a member of anything but a map.
std::expected<std::string, TemplateError> render(const Body& body, const json::Tree& context);

}  // namespace razuvod::engine::llm::jinja
