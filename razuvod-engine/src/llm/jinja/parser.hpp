#pragma once

#include <expected>
#include <vector>

#include "llm/jinja/lexer.hpp"
#include "llm/jinja/nodes.hpp"
#include "llm/jinja/template_error.hpp"

namespace razuvod::engine::llm::jinja {

// Builds the node tree of the lexed pieces. Statements: if / elif / else / endif and
// for NAME in EXPRESSION / endfor. Any other statement or token (a filter, a call, an operator,
// set, macro, include, ...) fails naming it and its line.
std::expected<Body, TemplateError> parse(std::vector<Piece> pieces);

}  // namespace razuvod::engine::llm::jinja
