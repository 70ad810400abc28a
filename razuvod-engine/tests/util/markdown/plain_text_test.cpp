#include "util/markdown/plain_text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "error/engine_error.hpp"

namespace razuvod::engine {
namespace {

TEST(MarkdownPlainTextTest, NodeKinds) {
    struct Case {
        std::string_view markdown;
        std::string_view expected;
    };
    const Case cases[] = {
        {"# Title\n\nBody *text*", "Title\nBody text"},
        {"- a\n- b", "* a\n* b"},
        {"- a\n  - b\n  - c", "* a\n* * b\n* c"},  // one "* " per level, at the block's start
        {"1. one\n2. two", "* one\n* two"},
        {"[notes](notes.html)", "notes (notes.html)"},
        {"<https://example.com>", "https://example.com (https://example.com)"},
        {"![a *pretty* cat](cat.png)", "a pretty cat"},
        {"**bold** and `code`", "bold and code"},
        {"# a *b* c", "a \nb\n c"},  // a heading's inline pieces go on lines of their own
        {"line one\nline two", "line one\nline two"},
        {"hard  \nbreak", "hard\nbreak"},
        {"```\nx\ny\n```", "\nx\ny\n"},
        {"    indented", "\nindented\n"},
        {"a\n\n---\n\nb", "a\n---\nb"},
        {"> quoted\n>\n> more", "quoted\nmore"},
        {"<div>\nhi\n</div>", "<div>\nhi\n</div>"},
        {"a <b>c</b>", "a <b>c</b>"},
        {"| a | b |\n|---|---|\n| 1 | 2 |", "| a | b |\n|---|---|\n| 1 | 2 |"},  // no tables
        {"~~no strike~~ www.example.com", "~~no strike~~ www.example.com"},
        {"&amp; \\* [x]", "& * [x]"},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.markdown);
        const Result<std::string> text = markdown_to_plain_text(c.markdown);
        ASSERT_TRUE(text.has_value()) << text.error();
        EXPECT_EQ(*text, c.expected);
    }
}

// The parser resolves reference links and takes up their definitions: a reference link reads
// like an inline link to the same address, and the definition leaves no text.
TEST(MarkdownPlainTextTest, ReferenceLinksReadAsLinks) {
    const Result<std::string> text =
        markdown_to_plain_text("See [the notes][n] and ![logo][n].\n\n[n]: /notes \"Notes\"");
    ASSERT_TRUE(text.has_value()) << text.error();
    EXPECT_EQ(*text, "See the notes (/notes) and logo.");
}

TEST(MarkdownPlainTextTest, TooDeepNestingIsAParsingError) {
    const Result<std::string> text = markdown_to_plain_text(std::string(300, '>') + " deep");
    ASSERT_FALSE(text.has_value());
    EXPECT_TRUE(root_is(text.error(), EngineError::Kind::MarkdownParsing));
    EXPECT_EQ(text.error().error().to_string(),
              "Markdown parsing error: nesting deeper than 256 levels");

    const Result<std::string> shallow = markdown_to_plain_text(std::string(200, '>') + " ok");
    ASSERT_TRUE(shallow.has_value()) << shallow.error();
    EXPECT_EQ(*shallow, "ok");
}

}  // namespace
}  // namespace razuvod::engine
