// Context expansion: merging chunk texts along their character spans, the budget, and locators
// given a new span.

#include "rag/context_expansion/context_expansion.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace razuvod::rag {
namespace {

// The ids are the same for every item, so the items of a case differ only in locator and text.
IndexedItem item(ReferenceLocator locator, std::string text) {
    return {.item_id = "doc",
            .doc_id = "doc",
            .text = std::move(text),
            .reference = {source::File{}, std::move(locator)}};
}

IndexedItem span_item(std::size_t start, std::size_t end, std::string text) {
    return item(locator::TextSpan{start, end}, std::move(text));
}

// `count` characters, each "あ" (three bytes), then one letter marking where the text ends.
std::string chars(std::size_t count, char last) {
    std::string text;
    // Counting from 1 leaves room for the final letter: chars(3, 'a') is "ああa", three characters
    // in seven bytes. `count` must be at least 1, since chars(0, 'a') still returns one character.
    for (std::size_t i = 1; i < count; ++i) {
        text += "あ";
    }
    return text + last;
}

std::size_t char_count(const std::string& text) {
    std::size_t count = 0;
    for (const unsigned char c : text) {
        // UTF-8 continuation bytes have the form 10xxxxxx, so skipping them counts the first byte
        // of each character. "あ" is E3 81 82 and counts once.
        count += (c & 0xC0) != 0x80 ? 1 : 0;
    }
    return count;
}

TEST(ContextExpansionTest, MergesChunkTextsAlongTheirSpans) {
    // In the first case b starts at 80 while a reaches 100, so b loses its first 20 characters and
    // chars(80, 'b') remains. Spans count characters: cutting 20 bytes instead would end inside
    // the seventh "あ". The different last letters show which chunk supplied the text.
    const std::string a = chars(100, 'a');
    const std::string b = chars(100, 'b');
    const std::string c = chars(20, 'c');
    const struct {
        const char* name;
        std::vector<IndexedItem> items;
        // Holds the text, then the start and end of the joined span. The text can be shorter than
        // the span: with the gap from 100 to 150 it has 100 + 1 + 50 = 151 characters for a span
        // of 200.
        std::optional<MergedChunks> merged;
    } cases[] = {
        {"overlapping chunks lose what they share; touching ones are appended whole",
         {span_item(0, 100, a), span_item(80, 180, b), span_item(180, 200, c)},
         MergedChunks{a + chars(80, 'b') + c, 0, 200}},
        {"a gap between chunks becomes a line feed",
         {span_item(0, 100, a), span_item(150, 200, chars(50, 'b'))},
         MergedChunks{a + "\n" + chars(50, 'b'), 0, 200}},
        {"a span inside the merged one adds nothing",
         {span_item(0, 100, a), span_item(20, 60, chars(40, 'x'))},
         MergedChunks{a, 0, 100}},
        {"items are taken in the order of their starts",
         {span_item(150, 200, chars(50, 'b')), span_item(0, 100, a)},
         MergedChunks{a + "\n" + chars(50, 'b'), 0, 200}},
        {"page and paragraph spans take part; other locators do not",
         {item(locator::PdfPageTextSpan{3, 0, 2}, "ab"),
          item(locator::TimeRange{0, 100}, "ignored"),
          item(locator::DocxParagraphTextSpan{1, 1, 4}, "bcd")},
         MergedChunks{"abcd", 0, 4}},
        {"no span locator: no merge",
         {item(locator::PdfPageRegion{}, "r"), item(locator::ImageRegion{}, "i"),
          item(locator::TimeRange{}, "t"), item(locator::TranscriptSegmentRange{}, "s"),
          item(locator::MeetingRecordSection{}, "m"), item(locator::WholeSource{}, "w")},
         std::nullopt},
        {"no items: no merge", {}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<MergedChunks> merged = merge_chunk_texts(c.items);
        EXPECT_EQ(merged, c.merged);
    }
    const auto merged = merge_chunk_texts(cases[0].items);
    ASSERT_TRUE(merged.has_value());
    // Counts independently of the expected text, which chars() built as well: 100 from a, 80 left
    // of b and 20 from c.
    EXPECT_EQ(char_count(merged->text), 200u);
}

TEST(ContextExpansionTest, AppliesAMergeOnlyWithinTheBudget) {
    const Hit original{.chunk_id = "doc::char:40-60",
                       .doc_id = "doc",
                       .text = "own chunk",
                       .score = 0.5f,
                       .reference = {source::File{}, locator::PdfPageTextSpan{3, 40, 60}},
                       .rank_details = {{"vector", 1}}};
    // The text has 220 characters but 219 * 3 + 1 = 658 bytes, so a budget measured in bytes would
    // refuse it in the first check below.
    const MergedChunks merge{chars(220, 'z'), 40, 260};

    Hit exact = original;
    // A text exactly as long as the budget is still accepted.
    apply_expansion_if_within_budget(exact, merge, 220);
    Hit expected = original;
    expected.text = merge.text;
    // Only the text and the span change. The page stays 3, and the chunk id, score and rank
    // details remain those of the original hit, so the id still reads 40-60.
    expected.reference.locator = locator::PdfPageTextSpan{3, 40, 260};
    EXPECT_EQ(exact, expected);

    Hit over = original;
    // One character too many rejects the whole merge; the text is not cut to fit.
    apply_expansion_if_within_budget(over, merge, 219);
    EXPECT_EQ(over, original);

    Hit none = original;
    // Without a merge the hit stays as it is, however large the budget.
    apply_expansion_if_within_budget(none, std::nullopt, 1000);
    EXPECT_EQ(none, original);
}

// Span locators take the new start and end but keep their page or paragraph number. The others
// come back unchanged, even TimeRange, whose two numbers are not character offsets.
TEST(ContextExpansionTest, SetsTheSpanOfSpanLocatorsOnly) {
    const struct {
        ReferenceLocator locator;
        ReferenceLocator expected;
    } cases[] = {
        {locator::TextSpan{1, 2}, locator::TextSpan{40, 260}},
        {locator::PdfPageTextSpan{3, 1, 2}, locator::PdfPageTextSpan{3, 40, 260}},
        {locator::DocxParagraphTextSpan{7, 1, 2}, locator::DocxParagraphTextSpan{7, 40, 260}},
        {locator::MeetingRecordSection{"s1", "Heading"},
         locator::MeetingRecordSection{"s1", "Heading"}},
        {locator::PdfPageRegion{2, {1, 2, 3, 4}}, locator::PdfPageRegion{2, {1, 2, 3, 4}}},
        {locator::TimeRange{5, 9}, locator::TimeRange{5, 9}},
        {locator::WholeSource{}, locator::WholeSource{}},
    };
    for (const auto& c : cases) {
        // The variant index tells which kind of locator failed.
        EXPECT_EQ(with_char_span(c.locator, 40, 260), c.expected) << c.locator.index();
    }
}

}  // namespace
}  // namespace razuvod::rag
