/*
 * Turns a Markdown tree into a flat list of paragraphs made of formatted runs. After parsing, the
 * block renderer dispatches on node kind and appends to one shared output vector, so document
 * order is the order of the calls. Block quotes and lists call back into it for nested blocks,
 * passing the list depth along. Inline content goes through a second recursion that carries the
 * bold and italic flags down and returns runs. Both recursions rely on the parser's nesting limit
 * to bound their stack use.
 */
#include "util/markdown/docx_paragraphs.hpp"

#include <cstdint>
#include <string>

#include "util/markdown/parse_markdown.hpp"

namespace razuvod::engine {
namespace {

constexpr std::string_view CODE_FONT = "Consolas";
constexpr std::string_view INDENT = "  ";
constexpr std::string_view BULLET_MARKER = "\u2022 ";

// Two half-points make one typographic point, so depth 1 gives 14 pt; depth 6 takes the default, 7
// pt.
unsigned heading_size_half_points(int depth) {
    switch (depth) {
        case 1:
            return 28;
        case 2:
            return 24;
        case 3:
            return 20;
        case 4:
            return 18;
        case 5:
            return 16;
        default:
            return 14;
    }
}

DocxRun make_run(std::string text, bool bold, bool italic) {
    DocxRun run;
    run.text = std::move(text);
    run.bold = bold;
    run.italic = italic;
    return run;
}

DocxRun plain_run(std::string text) {
    return make_run(std::move(text), false, false);
}

DocxParagraph paragraph_of(std::vector<DocxRun> runs) {
    DocxParagraph paragraph;
    paragraph.runs = std::move(runs);
    return paragraph;
}

void append_runs(std::vector<DocxRun>& runs, std::vector<DocxRun> more) {
    runs.insert(runs.end(), std::make_move_iterator(more.begin()),
                std::make_move_iterator(more.end()));
}

// Lines split at line feeds, a carriage return before a line feed removed; a line feed at the
// end closes the last line rather than starting an empty one.
std::vector<std::string_view> code_lines(std::string_view code) {
    // The views point into `code`, so its storage must outlive them. For example, "a\r\n\nb\n"
    // gives "a", "" and "b", and empty input gives no lines.
    std::vector<std::string_view> lines;
    while (!code.empty()) {
        const std::size_t end = code.find('\n');
        // Without a line feed `end` is npos, and substr then takes all that remains.
        std::string_view line = code.substr(0, end);
        code = end == std::string_view::npos ? std::string_view() : code.substr(end + 1);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        lines.push_back(line);
    }
    return lines;
}

void render_heading(const MarkdownNode& heading, std::vector<DocxParagraph>& paragraphs) {
    DocxParagraph paragraph = paragraph_of(inline_runs(heading.children, true, false));
    paragraph.style = "Heading" + std::to_string(heading.heading_depth);
    // Set after the runs are collected, so text inside emphasis or links gets the heading size as
    // well.
    for (DocxRun& run : paragraph.runs) {
        run.size_half_points = heading_size_half_points(heading.heading_depth);
    }
    paragraphs.push_back(std::move(paragraph));
}

void render_block_quote(const MarkdownNode& quote, std::size_t list_depth,
                        std::vector<DocxParagraph>& paragraphs) {
    for (const MarkdownNode& child : quote.children) {
        if (child.kind == MarkdownNodeKind::Paragraph) {
            paragraphs.push_back(paragraph_of(inline_runs(child.children, false, true)));
        } else {
            // A nested quote comes back to this function and stays italic; lists and headings
            // choose their own flags, so their text isn't made italic by the quote.
            render_node_to_paragraphs(child, list_depth, paragraphs);
        }
    }
}

void render_list(const MarkdownNode& list, std::size_t list_depth,
                 std::vector<DocxParagraph>& paragraphs) {
    // Only the first item's number is stored in the tree; later ones are counted from it, so a
    // list starting at 3 gives "3. ", "4. " and so on.
    std::uint64_t number = list.list_start;
    for (const MarkdownNode& item : list.children) {
        // The item's text comes from its paragraphs until one gives runs (normally the first);
        // its other blocks follow one level deeper.
        std::vector<DocxRun> text_runs;
        // Pointers into `item.children`, valid because the tree is const here and outlives the
        // loop.
        std::vector<const MarkdownNode*> other_blocks;
        for (const MarkdownNode& child : item.children) {
            if (child.kind == MarkdownNodeKind::Paragraph && text_runs.empty()) {
                text_runs = inline_runs(child.children, false, false);
            } else {
                other_blocks.push_back(&child);
            }
        }

        // Built even when the item has no text, so an empty item still shows its marker. It is
        // appended before the other blocks to keep the item's text ahead of its nested lists.
        DocxParagraph paragraph;
        for (std::size_t level = 0; level < list_depth; ++level) {
            paragraph.runs.push_back(plain_run(std::string(INDENT)));
        }
        paragraph.runs.push_back(
            plain_run(list.ordered ? std::to_string(number) + ". " : std::string(BULLET_MARKER)));
        append_runs(paragraph.runs, std::move(text_runs));
        paragraphs.push_back(std::move(paragraph));

        for (const MarkdownNode* block : other_blocks) {
            // The added level shows only in nested lists: other blocks don't indent by
            // `list_depth`.
            render_node_to_paragraphs(*block, list_depth + 1, paragraphs);
        }
        if (list.ordered) {
            ++number;
        }
    }
}

void render_code_block(const MarkdownNode& code, std::vector<DocxParagraph>& paragraphs) {
    // A blank line still yields a paragraph, holding one empty run; an empty block yields none.
    for (const std::string_view line : code_lines(code.value)) {
        DocxRun run = plain_run(std::string(line));
        run.ascii_font = std::string(CODE_FONT);
        paragraphs.push_back(paragraph_of({std::move(run)}));
    }
}

// A link as one run: the values of its direct text children and the URL.
std::string link_text(const MarkdownNode& link) {
    std::string text;
    for (const MarkdownNode& child : link.children) {
        if (child.kind == MarkdownNodeKind::Text) {
            text += child.value;
        }
    }
    return text + " (" + link.url + ")";
}

}  // namespace

// The flags are only switched on during descent, never off: in `**a *b***` the run for a is bold
// and the run for b is bold and italic.
std::vector<DocxRun> inline_runs(std::span<const MarkdownNode> nodes, bool bold, bool italic) {
    std::vector<DocxRun> runs;
    const auto add_run = [&](std::string text) {
        runs.push_back(make_run(std::move(text), bold, italic));
    };
    for (const MarkdownNode& node : nodes) {
        switch (node.kind) {
            case MarkdownNodeKind::Text:
            case MarkdownNodeKind::InlineCode:
                add_run(node.value);
                break;
            case MarkdownNodeKind::LineBreak:
                // A hard break becomes a space, so the content remains in one paragraph.
                add_run(" ");
                break;
            case MarkdownNodeKind::Emphasis:
                append_runs(runs, inline_runs(node.children, bold, true));
                break;
            case MarkdownNodeKind::Strong:
                append_runs(runs, inline_runs(node.children, true, italic));
                break;
            case MarkdownNodeKind::Link:
                add_run(link_text(node));
                break;
            case MarkdownNodeKind::Image:
            case MarkdownNodeKind::Html:
                break;
            // Other kinds add no formatting of their own; their content keeps the current flags.
            default:
                append_runs(runs, inline_runs(node.children, bold, italic));
                break;
        }
    }
    return runs;
}

void render_node_to_paragraphs(const MarkdownNode& node, std::size_t list_depth,
                               std::vector<DocxParagraph>& paragraphs) {
    switch (node.kind) {
        case MarkdownNodeKind::Root:
            for (const MarkdownNode& child : node.children) {
                render_node_to_paragraphs(child, list_depth, paragraphs);
            }
            break;
        case MarkdownNodeKind::Paragraph:
            paragraphs.push_back(paragraph_of(inline_runs(node.children, false, false)));
            break;
        case MarkdownNodeKind::Heading:
            render_heading(node, paragraphs);
            break;
        case MarkdownNodeKind::BlockQuote:
            render_block_quote(node, list_depth, paragraphs);
            break;
        case MarkdownNodeKind::List:
            render_list(node, list_depth, paragraphs);
            break;
        case MarkdownNodeKind::CodeBlock:
            render_code_block(node, paragraphs);
            break;
        case MarkdownNodeKind::ThematicBreak:
            paragraphs.push_back(DocxParagraph{});
            break;
        default:  // HTML, and inline nodes, which never stand at block level
            break;
    }
}

Result<std::vector<DocxParagraph>> markdown_to_docx_paragraphs(std::string_view markdown,
                                                               Location where) {
    const MarkdownNode root = RZ_TRY_AT(where, parse_markdown(markdown));
    std::vector<DocxParagraph> paragraphs;
    // The root stands outside any list, hence depth 0.
    render_node_to_paragraphs(root, 0, paragraphs);
    return paragraphs;
}

}  // namespace razuvod::engine
