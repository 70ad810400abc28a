#pragma once

#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

#include "error_stack/result.hpp"
#include "util/docx/docx_paragraph.hpp"
#include "util/markdown/markdown_node.hpp"

namespace razuvod::engine {

// Markdown as word-processor paragraphs, for DOCX summary exports: headings bold with sizes
// and "Heading1" to "Heading6" styles, quoted paragraphs italic, list items as paragraphs with
// two spaces per nesting level and a "• " or "{n}. " marker, code blocks one "Consolas"
// paragraph per line, a thematic break an empty paragraph; HTML gives nothing.
Result<std::vector<DocxParagraph>> markdown_to_docx_paragraphs(
    std::string_view markdown, Location where = std::source_location::current());

// Appends the paragraphs of a block node, nested `list_depth` lists deep.
void render_node_to_paragraphs(const MarkdownNode& node, std::size_t list_depth,
                               std::vector<DocxParagraph>& paragraphs);

// The runs of inline nodes; each run is bold and italic where the flags say, and emphasis and
// strong nodes turn them on for their content.
std::vector<DocxRun> inline_runs(std::span<const MarkdownNode> nodes, bool bold, bool italic);

}  // namespace razuvod::engine
