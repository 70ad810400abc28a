/*
 * Flattens a Markdown tree into one string by a recursive walk in document order. The steps of the
 * walk append to the same output string; the two child writers differ in whether line feeds and a
 * prefix are put between the pieces.
 */
#include "util/markdown/plain_text.hpp"

#include "util/markdown/parse_markdown.hpp"

namespace razuvod::engine {
namespace {

void write_plain_text(const MarkdownNode& node, std::string& out);

// Adds no separator, because spaces and breaks between inline pieces are already part of the tree.
void write_children(const MarkdownNode& node, std::string& out) {
    for (const MarkdownNode& child : node.children) {
        write_plain_text(child, out);
    }
}

// The children's texts joined with line feeds, each preceded by `prefix`.
void write_children_on_lines(const MarkdownNode& node, std::string_view prefix, std::string& out) {
    bool first = true;
    for (const MarkdownNode& child : node.children) {
        // Separators go between children only, so no line feed is added after the last one.
        if (!first) {
            out += '\n';
        }
        first = false;
        out += prefix;
        write_plain_text(child, out);
    }
}

void write_plain_text(const MarkdownNode& node, std::string& out) {
    switch (node.kind) {
        case MarkdownNodeKind::Root:
        case MarkdownNodeKind::BlockQuote:
        case MarkdownNodeKind::List:
        case MarkdownNodeKind::Heading:
            write_children_on_lines(node, "", out);
            break;
        case MarkdownNodeKind::ListItem:
            // The marker is repeated for each block of the item, and nested lists add theirs: "-
            // a" with a nested "- b" gives "* a" and then "* * b".
            write_children_on_lines(node, "* ", out);
            break;
        case MarkdownNodeKind::Paragraph:
        case MarkdownNodeKind::Emphasis:
        case MarkdownNodeKind::Strong:
            write_children(node, out);
            break;
        case MarkdownNodeKind::Text:
        case MarkdownNodeKind::InlineCode:
        case MarkdownNodeKind::Html:
        case MarkdownNodeKind::Image:
            out += node.value;
            break;
        case MarkdownNodeKind::CodeBlock:
            // Between two top-level paragraphs these add to the separators, leaving a blank line
            // on each side of the code.
            out += '\n';
            out += node.value;
            out += '\n';
            break;
        case MarkdownNodeKind::LineBreak:
            out += '\n';
            break;
        case MarkdownNodeKind::ThematicBreak:
            out += "---";
            break;
        case MarkdownNodeKind::Link:
            write_children(node, out);
            out += " (";
            out += node.url;
            out += ')';
            break;
    }
}

}  // namespace

std::string markdown_node_to_plain_text(const MarkdownNode& node) {
    std::string out;
    write_plain_text(node, out);
    return out;
}

Result<std::string> markdown_to_plain_text(std::string_view markdown, Location where) {
    return markdown_node_to_plain_text(RZ_TRY_AT(where, parse_markdown(markdown)));
}

}  // namespace razuvod::engine
