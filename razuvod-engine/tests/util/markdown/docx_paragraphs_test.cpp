/*
 * Compares the paragraphs and runs made from Markdown with expected ones built by hand. Short
 * builders make plain, sized and code runs and wrap them into paragraphs, and paragraphs_of does
 * the conversion for each test. The comparison is on whole lists, so an extra, missing or
 * differently split run fails the test too.
 */
#include "util/markdown/docx_paragraphs.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace razuvod::engine {

// Readable failure messages.
void PrintTo(const DocxRun& r, std::ostream* out) {
    *out << testing::PrintToString(r.text) << (r.bold ? " bold" : "")
         << (r.italic ? " italic" : "");
    if (r.size_half_points) {
        *out << " size " << *r.size_half_points;
    }
    if (r.ascii_font) {
        *out << " font " << *r.ascii_font;
    }
}

// GoogleTest finds PrintTo by argument-dependent lookup, so both overloads must stay in the
// namespace of the types, outside the unnamed one.
void PrintTo(const DocxParagraph& p, std::ostream* out) {
    *out << "paragraph" << (p.style ? " " + *p.style : std::string()) << " "
         << testing::PrintToString(p.runs);
}

namespace {

using testing::ElementsAre;
using testing::IsEmpty;

DocxRun run(std::string text, bool bold = false, bool italic = false) {
    DocxRun r;
    r.text = std::move(text);
    r.bold = bold;
    r.italic = italic;
    return r;
}

// Word sizes count half points: 24 stands for 12 pt.
DocxRun sized(DocxRun r, unsigned half_points) {
    r.size_half_points = half_points;
    return r;
}

DocxRun code(std::string text) {
    DocxRun r = run(std::move(text));
    r.ascii_font = "Consolas";
    return r;
}

DocxParagraph paragraph(std::vector<DocxRun> runs, std::optional<std::string> style = {}) {
    DocxParagraph p;
    p.runs = std::move(runs);
    p.style = std::move(style);
    return p;
}

std::vector<DocxParagraph> paragraphs_of(std::string_view markdown) {
    Result<std::vector<DocxParagraph>> paragraphs = markdown_to_docx_paragraphs(markdown);
    // ASSERT can't be used in a function that returns a value, so a failed conversion is recorded
    // here and the test goes on with an empty list.
    EXPECT_TRUE(paragraphs.has_value());
    return paragraphs.value_or(std::vector<DocxParagraph>{});
}

TEST(MarkdownDocxTest, HeadingsAreBoldSizedAndStyled) {
    EXPECT_THAT(
        paragraphs_of("## Plan *now*"),
        ElementsAre(paragraph({sized(run("Plan ", true), 24), sized(run("now", true, true), 24)},
                              "Heading2")));
    // Indexed by depth - 1: a level 1 heading has 28 half points, level 6 has 14.
    const unsigned sizes[] = {28, 24, 20, 18, 16, 14};
    for (int depth = 1; depth <= 6; ++depth) {
        SCOPED_TRACE(depth);
        const std::string markdown = std::string(static_cast<std::size_t>(depth), '#') + " h";
        EXPECT_THAT(paragraphs_of(markdown),
                    ElementsAre(paragraph({sized(run("h", true), sizes[depth - 1])},
                                          "Heading" + std::to_string(depth))));
    }
}

TEST(MarkdownDocxTest, InlineRuns) {
    // A code span is a plain run without the Consolas font, and the hard break becomes a single
    // space. The link collapses into one run with its address, losing the emphasised "f", hence
    // the two spaces in "e  g (u)". The image and the span tags give no run, but the text around
    // them stays, so two separate " " runs follow the link.
    EXPECT_THAT(paragraphs_of("a *b **c*** `d`  \n[e *f* g](u) ![img](i.png) <span>x</span>"),
                ElementsAre(paragraph({run("a "), run("b ", false, true), run("c", true, true),
                                       run(" "), run("d"), run(" "), run("e  g (u)"), run(" "),
                                       run(" "), run("x")})));
}

TEST(MarkdownDocxTest, BlockQuoteParagraphsAreItalic) {
    // Italics reach the paragraph directly inside the quote, but not the list item within it.
    EXPECT_THAT(paragraphs_of("> said **this**\n>\n> - item"),
                ElementsAre(paragraph({run("said ", false, true), run("this", true, true)}),
                            paragraph({run("\u2022 "), run("item")})));
}

TEST(MarkdownDocxTest, ListsCarryMarkersAndIndentation) {
    EXPECT_THAT(
        paragraphs_of("3. three\n4. four"),
        ElementsAre(paragraph({run("3. "), run("three")}), paragraph({run("4. "), run("four")})));
    // Nesting shows as a run of two spaces before the marker, not as a paragraph property.
    EXPECT_THAT(paragraphs_of("- outer\n  - inner\n\n    more"),
                ElementsAre(paragraph({run("\u2022 "), run("outer")}),
                            paragraph({run("  "), run("\u2022 "), run("inner")}),
                            paragraph({run("more")})));  // a further paragraph: not indented
    EXPECT_THAT(paragraphs_of("1. first\n\n   second\n2. next"),
                ElementsAre(paragraph({run("1. "), run("first")}), paragraph({run("second")}),
                            paragraph({run("2. "), run("next")})));
}

TEST(MarkdownDocxTest, CodeBlocksGiveOneConsolasParagraphPerLine) {
    // The carriage return is dropped, and the blank line keeps a paragraph with one empty code
    // run.
    EXPECT_THAT(paragraphs_of("```\nint a;\r\n\nint b;\n```"),
                ElementsAre(paragraph({code("int a;")}), paragraph({code("")}),
                            paragraph({code("int b;")})));
    EXPECT_THAT(paragraphs_of("```\n```"), IsEmpty());
}

TEST(MarkdownDocxTest, BreaksHtmlAndDefinitions) {
    // The thematic break leaves a paragraph without runs; the HTML block, its inner text included,
    // and the link definition leave nothing.
    EXPECT_THAT(paragraphs_of("a\n\n***\n\n<div>\nx\n</div>\n\n[ref]: /url\n\nb"),
                ElementsAre(paragraph({run("a")}), paragraph({}), paragraph({run("b")})));
}

TEST(MarkdownDocxTest, PipeTableIsAParagraph) {
    // Without table support both lines stay in one run, with the line break between them.
    EXPECT_THAT(paragraphs_of("| a | b |\n|---|---|"),
                ElementsAre(paragraph({run("| a | b |\n|---|---|")})));
}

}  // namespace
}  // namespace razuvod::engine
