/*
 * Converts Markdown text into the program's own node tree with the cmark library. The text is
 * parsed into a cmark document, its depth is measured with an iterator, and only then is it copied
 * node by node through two mutually recursive functions. The depth check has to come first,
 * because the copying recurses once per level. Strings are copied on the way, so the result holds
 * no pointer into the cmark document, which is freed on return.
 */
#include "util/markdown/parse_markdown.hpp"

#include <cmark.h>

#include <algorithm>
#include <memory>
#include <string>

#include "error/engine_error.hpp"
#include "error/markdown_diagnostic.hpp"

namespace razuvod::engine {
namespace {

// Deeper documents are refused rather than walked: every walk of the tree recurses once per
// level, on threads with bounded stacks.
constexpr int MAX_NESTING = 256;

// Freeing the document node frees the whole tree below it, so one owner suffices and no child may
// be freed separately.
struct CmarkNodeFree {
    void operator()(cmark_node* node) const { cmark_node_free(node); }
};
using CmarkDocument = std::unique_ptr<cmark_node, CmarkNodeFree>;

// An iterator is an allocation separate from the tree and does not own the nodes it visits.
struct CmarkIterFree {
    void operator()(cmark_iter* iter) const { cmark_iter_free(iter); }
};
using CmarkIter = std::unique_ptr<cmark_iter, CmarkIterFree>;

ErrorStack parsing_error(std::string reason, Location where) {
    MarkdownDiagnostic diagnostic;
    diagnostic.reason = std::move(reason);
    return ErrorStack::create(EngineError::markdown_parsing(std::move(diagnostic)), where);
}

// Nodes the iterator enters without exiting.
bool is_leaf(cmark_node_type type) {
    switch (type) {
        case CMARK_NODE_HTML_BLOCK:
        case CMARK_NODE_THEMATIC_BREAK:
        case CMARK_NODE_CODE_BLOCK:
        case CMARK_NODE_TEXT:
        case CMARK_NODE_SOFTBREAK:
        case CMARK_NODE_LINEBREAK:
        case CMARK_NODE_CODE:
        case CMARK_NODE_HTML_INLINE:
            return true;
        default:
            return false;
    }
}

// The deepest nesting of the tree, found without recursion.
int nesting_depth(cmark_node* root) {
    const CmarkIter iter(cmark_iter_new(root));
    // Counts open containers: "> a" has document, quote and paragraph open at once, so the result
    // is 3; the text inside is not counted.
    int depth = 0;
    int deepest = 0;
    for (cmark_event_type event = cmark_iter_next(iter.get()); event != CMARK_EVENT_DONE;
         event = cmark_iter_next(iter.get())) {
        if (event == CMARK_EVENT_EXIT) {
            --depth;
        } else if (event == CMARK_EVENT_ENTER &&
                   !is_leaf(cmark_node_get_type(cmark_iter_get_node(iter.get())))) {
            // Leaves get no exit event, so counting them would raise the depth by one for each
            // leaf passed and never lower it.
            ++depth;
            deepest = std::max(deepest, depth);
        }
    }
    return deepest;
}

std::string literal_of(cmark_node* node) {
    const char* literal = cmark_node_get_literal(node);
    // Building a std::string from a null pointer is undefined, so a node without a literal gives
    // an empty string.
    return literal != nullptr ? std::string(literal) : std::string();
}

std::string url_of(cmark_node* node) {
    const char* url = cmark_node_get_url(node);
    return url != nullptr ? std::string(url) : std::string();
}

// Block literals end with the line ending of their last line; the node values do not.
std::string without_last_line_ending(std::string text) {
    // Takes off one ending at most: "a\r\n" becomes "a", while "a\n\n" keeps its blank line as
    // "a\n".
    if (!text.empty() && text.back() == '\n') {
        text.pop_back();
        if (!text.empty() && text.back() == '\r') {
            text.pop_back();
        }
    }
    return text;
}

// The alternative text of an image: the text content of its description.
void append_text_content(cmark_node* node, std::string& out) {
    for (cmark_node* child = cmark_node_first_child(node); child != nullptr;
         child = cmark_node_next(child)) {
        switch (cmark_node_get_type(child)) {
            case CMARK_NODE_TEXT:
            case CMARK_NODE_CODE:
            case CMARK_NODE_HTML_INLINE:
                out += literal_of(child);
                break;
            case CMARK_NODE_SOFTBREAK:
                out += '\n';
                break;
            default:
                // Formatting is dropped and its text kept, so `![a *b* c](u)` gives "a b c". A
                // hard line break also lands here and, having no children, adds nothing.
                append_text_content(child, out);
                break;
        }
    }
}

void append_child(MarkdownNode& parent, MarkdownNode child) {
    // Text split by the parser (at brackets, unmatched delimiters, soft line breaks) is one
    // text node, and the empty text it leaves before a hard line break is none.
    if (child.kind == MarkdownNodeKind::Text) {
        if (child.value.empty()) {
            return;
        }
        // Merging looks only at the last child: "x", a soft break and "y" end up as one "x\ny",
        // but an emphasis node between two texts keeps them apart.
        if (!parent.children.empty() && parent.children.back().kind == MarkdownNodeKind::Text) {
            parent.children.back().value += child.value;
            return;
        }
    }
    parent.children.push_back(std::move(child));
}

// Declared ahead because it and convert_children call each other.
MarkdownNode node_from(cmark_node* node);

void convert_children(cmark_node* node, MarkdownNode& into) {
    for (cmark_node* child = cmark_node_first_child(node); child != nullptr;
         child = cmark_node_next(child)) {
        if (cmark_node_get_type(child) == CMARK_NODE_CUSTOM_BLOCK ||
            cmark_node_get_type(child) == CMARK_NODE_CUSTOM_INLINE) {
            continue;  // never produced by the parser
        }
        append_child(into, node_from(child));
    }
}

MarkdownNode node_from(cmark_node* node) {
    MarkdownNode out;
    switch (cmark_node_get_type(node)) {
        case CMARK_NODE_DOCUMENT:
            out.kind = MarkdownNodeKind::Root;
            break;
        case CMARK_NODE_BLOCK_QUOTE:
            out.kind = MarkdownNodeKind::BlockQuote;
            break;
        case CMARK_NODE_LIST:
            out.kind = MarkdownNodeKind::List;
            out.ordered = cmark_node_get_list_type(node) == CMARK_ORDERED_LIST;
            // A bullet list keeps the default start of 1, which has no meaning for it.
            if (out.ordered) {
                out.list_start = static_cast<std::uint32_t>(cmark_node_get_list_start(node));
            }
            break;
        case CMARK_NODE_ITEM:
            out.kind = MarkdownNodeKind::ListItem;
            break;
        case CMARK_NODE_HEADING:
            out.kind = MarkdownNodeKind::Heading;
            out.heading_depth = cmark_node_get_heading_level(node);
            break;
        case CMARK_NODE_PARAGRAPH:
            out.kind = MarkdownNodeKind::Paragraph;
            break;
        case CMARK_NODE_THEMATIC_BREAK:
            out.kind = MarkdownNodeKind::ThematicBreak;
            // Leaf kinds return here and below, skipping the child conversion that containers
            // reach after the switch.
            return out;
        case CMARK_NODE_CODE_BLOCK:
            out.kind = MarkdownNodeKind::CodeBlock;
            out.value = without_last_line_ending(literal_of(node));
            return out;
        case CMARK_NODE_HTML_BLOCK:
            out.kind = MarkdownNodeKind::Html;
            out.value = without_last_line_ending(literal_of(node));
            return out;
        case CMARK_NODE_HTML_INLINE:
            out.kind = MarkdownNodeKind::Html;
            out.value = literal_of(node);
            return out;
        case CMARK_NODE_TEXT:
            out.kind = MarkdownNodeKind::Text;
            out.value = literal_of(node);
            return out;
        case CMARK_NODE_SOFTBREAK:
            out.kind = MarkdownNodeKind::Text;
            out.value = "\n";
            return out;
        case CMARK_NODE_LINEBREAK:
            out.kind = MarkdownNodeKind::LineBreak;
            return out;
        case CMARK_NODE_CODE:
            out.kind = MarkdownNodeKind::InlineCode;
            out.value = literal_of(node);
            return out;
        case CMARK_NODE_EMPH:
            out.kind = MarkdownNodeKind::Emphasis;
            break;
        case CMARK_NODE_STRONG:
            out.kind = MarkdownNodeKind::Strong;
            break;
        case CMARK_NODE_LINK:
            out.kind = MarkdownNodeKind::Link;
            out.url = url_of(node);
            break;
        case CMARK_NODE_IMAGE:
            out.kind = MarkdownNodeKind::Image;
            out.url = url_of(node);
            // The description is flattened into `value`, so an Image node never has children.
            append_text_content(node, out.value);
            return out;
        default:
            break;
    }
    convert_children(node, out);
    return out;
}

}  // namespace

Result<MarkdownNode> parse_markdown(std::string_view markdown, Location where) {
    // A default-constructed view has a null data pointer; the parser is given a valid pointer with
    // length 0 instead.
    const char* data = markdown.empty() ? "" : markdown.data();
    const CmarkDocument document(
        cmark_parse_document(data, markdown.size(), CMARK_OPT_DEFAULT | CMARK_OPT_VALIDATE_UTF8));
    if (!document) {
        return std::unexpected(parsing_error("the parser gave no document", where));
    }
    // Exactly 256 open levels, the document node included, are accepted; 257 are refused.
    if (nesting_depth(document.get()) > MAX_NESTING) {
        return std::unexpected(
            parsing_error("nesting deeper than " + std::to_string(MAX_NESTING) + " levels", where));
    }
    // The document stays alive until the copy is finished, since `document` is destroyed after the
    // return value is built.
    return node_from(document.get());
}

}  // namespace razuvod::engine
