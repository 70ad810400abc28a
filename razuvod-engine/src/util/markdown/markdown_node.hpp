#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace razuvod::engine {

// A parsed Markdown document (CommonMark constructs only). Adjacent text and soft line breaks
// are one Text node whose value holds the line feeds. Reference-style links and images arrive
// resolved, as Link and Image; link reference definitions are taken up by the parser and leave
// no node.
enum class MarkdownNodeKind {
    Root,
    BlockQuote,
    List,
    ListItem,
    Heading,
    Paragraph,
    ThematicBreak,
    CodeBlock,
    Html,
    Text,
    Emphasis,
    Strong,
    InlineCode,
    LineBreak,
    Link,
    Image,
};

struct MarkdownNode {
    MarkdownNodeKind kind = MarkdownNodeKind::Root;
    // Text, InlineCode, Html: the literal; CodeBlock: the code without its last line ending;
    // Image: the alternative text.
    std::string value;
    std::string url;               // Link, Image
    int heading_depth = 0;         // Heading: 1 to 6
    bool ordered = false;          // List
    std::uint32_t list_start = 1;  // List: the number of the first item of an ordered list
    std::vector<MarkdownNode> children;
};

}  // namespace razuvod::engine
