/*
 * Exercises how a query is marked in a text: truncate is called directly, and generate goes
 * through the fixture's snippet helper. SetUp creates a highlighter before each fixture test, so
 * the helper can dereference it without a check. The expected strings fix byte positions,
 * character boundaries, marks and escaping together, so a change in one of these rules shows up as
 * a whole-string difference.
 */
#include "rag/snippet/simple_highlighter.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace razuvod::rag {
namespace {

std::string repeated(std::string_view piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) {
        out += piece;
    }
    return out;
}

TEST(SimpleHighlighterTruncate, CutsAtTheFirstCharacterBoundaryFromByte100) {
    struct Case {
        std::string text;
        std::string out;
    };
    const std::vector<Case> cases = {
        {"", ""},
        {repeated("a", 100), repeated("a", 100)},
        {repeated("a", 101), repeated("a", 100) + "..."},
        // 34 three-byte characters are the first 102 bytes.
        {repeated("漢", 100), repeated("漢", 34) + "..."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SimpleHighlighter::truncate(c.text), c.out) << c.text;
    }
}

class SimpleHighlighterTest : public ::testing::Test {
  protected:
    void SetUp() override {
        auto created = SimpleHighlighter::create();
        // A fatal failure here makes GoogleTest skip the test body, so highlighter_ is not used
        // while null.
        ASSERT_TRUE(created) << created.error().to_string();
        highlighter_ = *created;
    }

    std::string snippet(std::string_view text, std::string_view query) {
        auto result = highlighter_->generate(text, query);
        // The error is read only when the expectation fails; the test then goes on with an empty
        // string.
        EXPECT_TRUE(result) << result.error().to_string();
        return result.value_or("");
    }

    std::shared_ptr<SimpleHighlighter> highlighter_;
};

TEST_F(SimpleHighlighterTest, WithoutAMatchTheStartOfTheText) {
    struct Case {
        std::string text;
        std::string query;
        std::string out;
    };
    const std::vector<Case> cases = {
        {"今日は雨です", "東京", "今日は雨です"},
        {repeated("漢", 100), "東京", repeated("漢", 34) + "..."},
        {"", "東京", ""},
        {"今日は雨です", "", "今日は雨です"},
        {"今日は雨です", "  ", "今日は雨です"},
        // One query token standing inside a longer word of the text is no match.
        {"東京都庁へ行く", "京都", "東京都庁へ行く"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(snippet(c.text, c.query), c.out) << c.text << " / " << c.query;
    }
}

TEST_F(SimpleHighlighterTest, WindowAroundTheFirstMatch) {
    EXPECT_EQ(snippet("東京タワーへ行く", "東京"), "<b>東京</b>タワーへ行く");

    // A match at byte 500 of 2,000: bytes 460 to 600.
    const std::string text = repeated("a", 500) + "東京" + repeated("b", 1494);
    ASSERT_EQ(text.size(), 2000u);
    // 40 bytes stand before the match, which takes 6, so 94 remain up to byte 600. Both ends are
    // cut and both get dots.
    EXPECT_EQ(snippet(text, "東京"),
              "..." + repeated("a", 40) + "<b>東京</b>" + repeated("b", 94) + "...");

    // A window ending inside a character ends at the next character boundary.
    const std::string kanji = repeated("a", 2) + "東京" + repeated("漢", 40);
    // The start is held at byte 0, so the window would end at byte 102. The first 8 bytes are
    // "aa東京"; 31 more characters reach byte 101 and the 32nd ends at 104.
    EXPECT_EQ(snippet(kanji, "東京"), "aa<b>東京</b>" + repeated("漢", 32) + "...");
}

TEST_F(SimpleHighlighterTest, EveryQueryWordAndOneCharacterQueries) {
    EXPECT_EQ(snippet("雨が降る。雨", "雨"), "<b>雨</b>が降る。<b>雨</b>");
    // Marks follow the order of the text, not that of the query words.
    EXPECT_EQ(snippet("東京と京都", "京都 東京"), "<b>東京</b>と<b>京都</b>");
}

TEST_F(SimpleHighlighterTest, QueryInsideALongerWordFallsBackToTheWholeQuery) {
    // 京タ is two one-character tokens, neither a token of 東京タワー.
    EXPECT_EQ(snippet("東京タワー", "京タ"), "東<b>京タ</b>ワー");
}

TEST_F(SimpleHighlighterTest, TextIsEscapedInsideAndOutsideTheMarks) {
    EXPECT_EQ(snippet("<a href=\"x\">東京</a> & 'q'", "東京"),
              "&lt;a href=&quot;x&quot;&gt;<b>東京</b>&lt;/a&gt; &amp; &#x27;q&#x27;");
    // The query matches the raw text, and escaping then applies within the mark. Escaping first
    // would leave no "A&B" to find.
    EXPECT_EQ(snippet("x A&B y", "A&B"), "x <b>A&amp;B</b> y");
    EXPECT_EQ(snippet("<p>", "東京"), "&lt;p&gt;");
}

}  // namespace
}  // namespace razuvod::rag
