#pragma once

#include <string_view>

#include "error_stack/result.hpp"
#include "util/markdown/markdown_node.hpp"

namespace razuvod::engine {

// Parses CommonMark (no extensions) into a node tree. Ill-formed UTF-8 is replaced by U+FFFD.
// Fails with EngineError::MarkdownParsing when the parser gives no document, and for a document
// nested more than 256 levels deep, which the tree walks do not take.
Result<MarkdownNode> parse_markdown(std::string_view markdown,
                                    Location where = std::source_location::current());

}  // namespace razuvod::engine
