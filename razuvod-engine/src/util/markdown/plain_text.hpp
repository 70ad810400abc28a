#pragma once

#include <string>
#include <string_view>

#include "error_stack/result.hpp"
#include "util/markdown/markdown_node.hpp"

namespace razuvod::engine {

// Markdown reduced to plain text, for the summary's plain form, text files and titles.
// Blocks and list items go on lines of their own, list items marked "* " (one per level),
// links as "{text} ({url})", images as their alternative text.
Result<std::string> markdown_to_plain_text(std::string_view markdown,
                                           Location where = std::source_location::current());

// The plain text of one node and its descendants.
std::string markdown_node_to_plain_text(const MarkdownNode& node);

}  // namespace razuvod::engine
