/*
 * Checks how transcript text is put together without doubled or missing spaces: parts within one
 * transcription, whole transcriptions in a chosen order, and a Markdown summary reduced to plain
 * text. The first two levels use tables of inputs with the exact string expected, and the helper
 * transcription builds the data for them. The rule for the seam between two transcriptions is also
 * tested directly, on the two characters that meet and the languages on either side. The summary
 * test covers the error path as well, including the call locations an error collects.
 */
#include "transcript_data/data/transcript_text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "error/engine_error.hpp"

namespace razuvod::engine {
namespace {

TEST(PlainTextTest, JoinsPiecesWithASpaceOnlyWhereTwoWordsMeet) {
    // The characters at the seam decide, not the words. A quotation mark gets a space after a full
    // stop but not after a letter, and a part ending in an apostrophe, a hyphen or an opening
    // bracket takes the next one directly.
    const struct {
        std::vector<std::string> parts;
        // The language decides before the characters do: under Japanese even two Latin words are
        // joined without a space. Auto and Unknown behave like a language with spaces.
        Language lang;
        std::string expected;
    } cases[] = {
        {{"Hello", "world"}, Language::English, "Hello world"},
        {{"Hello,", "world"}, Language::English, "Hello, world"},
        {{"Hello", ","}, Language::English, "Hello,"},
        {{"Hello ", "world"}, Language::English, "Hello world"},
        {{"Hello", " world"}, Language::English, "Hello world"},
        {{"He said.", "\"Yes\""}, Language::English, "He said. \"Yes\""},
        {{"word", "\"Yes\""}, Language::English, "word\"Yes\""},
        {{"said:", "'yes'"}, Language::English, "said: 'yes'"},
        {{"f(x)", "(y)"}, Language::English, "f(x) (y)"},
        {{"x", ")"}, Language::English, "x)"},
        {{"(", "a"}, Language::English, "(a"},
        {{"it'", "s"}, Language::English, "it's"},
        {{"well-", "known"}, Language::English, "well-known"},
        {{"1", "2"}, Language::German, "1 2"},
        {{"end\u201D", "next"}, Language::French, "end\u201D next"},
        {{"\u00BB", "mot"}, Language::French, "\u00BB mot"},
        {{"a\u00A0", "b"}, Language::English, "a\u00A0b"},
        {{"a", "\u3000b"}, Language::English, "a\u3000b"},
        {{"😀", "a"}, Language::English, "😀a"},
        {{"", "a", "b"}, Language::English, "a b"},
        {{"a", "", "b"}, Language::English, "a b"},
        {{}, Language::English, ""},
        {{"a", "b"}, Language::Auto, "a b"},
        {{"a", "b"}, Language::Unknown, "a b"},
        // Kanji and kana are letters: a spaced language separates them too.
        {{"今日は", "晴れ"}, Language::English, "今日は 晴れ"},
        {{"今日は", "晴れ"}, Language::Japanese, "今日は晴れ"},
        {{"Hello", "world"}, Language::Japanese, "Helloworld"},
        {{"안녕", "하세요"}, Language::Korean, "안녕하세요"},
        {{"你好", "世界"}, Language::Chinese, "你好世界"},
        {{"สวัสดี", "ครับ"}, Language::Thai, "สวัสดีครับ"},
        {{"a", "b"}, Language::Khmer, "ab"},
        {{"a", "b"}, Language::Lao, "ab"},
        {{"a", "b"}, Language::Burmese, "ab"},
    };
    for (const auto& c : cases) {
        // Empty parts must leave no trace: "a", "" and "b" give one space and not two, and an
        // empty first part adds none at the start.
        EXPECT_EQ(join_transcript_text_parts(c.parts, c.lang), c.expected)
            << language_name(c.lang) << " " << testing::PrintToString(c.parts);
    }
}

// The texts are taken by value so that they can be moved into the segments. An absent language is
// a valid case and is passed on as it is.
TranscriptDataV1 transcription(std::vector<std::string> texts, std::optional<Language> lang) {
    TranscriptDataV1 data;
    for (std::string& text : texts) {
        data.transcript.push_back(SegmentV1{.text = std::move(text)});
    }
    data.lang = lang;
    return data;
}

TEST(PlainTextTest, ManuscriptJoinsSegmentsInTheTranscriptionsLanguage) {
    EXPECT_EQ(transcription({}, Language::English).manuscript_text(), "");
    // Without a language the segments are joined as in a spaced one.
    EXPECT_EQ(transcription({"Hello", "world"}, std::nullopt).manuscript_text(), "Hello world");
    EXPECT_EQ(transcription({"Hello", "world"}, Language::Japanese).manuscript_text(),
              "Helloworld");
    EXPECT_EQ(transcription({"はい", "、", "そうです"}, Language::Japanese).manuscript_text(),
              "はい、そうです");
}

TEST(PlainTextTest, JoinsTranscriptionsBySeamRule) {
    // The numbers in the comments are the indices that the selections below refer to, so a new
    // entry belongs at the end.
    const std::vector<TranscriptDataV1> transcriptions = {
        transcription({"Hello", "world"}, Language::English),  // 0
        transcription({"こんにちは"}, Language::Japanese),     // 1
        transcription({"元気です"}, Language::Japanese),       // 2
        transcription({".And", "then"}, Language::English),    // 3
        transcription({}, Language::English),                  // 4: no text
        transcription({""}, Language::Japanese),               // 5: empty text
        transcription({"Next."}, std::nullopt),                // 6
        transcription({"line\n"}, Language::English),          // 7
        transcription({"Again"}, Language::English),           // 8
    };
    const struct {
        // The selection sets the order, so {2, 1} reverses the two texts. Index 99 lies outside
        // the nine entries and is skipped without an error.
        std::vector<std::size_t> selection;
        std::string expected;
    } cases[] = {
        {{0, 1}, "Hello world こんにちは"},
        {{1, 2}, "こんにちは元気です"},
        {{1, 3}, "こんにちは .And then"},
        {{0, 4, 5, 6}, "Hello world Next."},
        {{1, 4, 2}, "こんにちは元気です"},
        {{6, 0}, "Next. Hello world"},
        {{7, 8}, "line\nAgain"},
        {{2, 1}, "元気ですこんにちは"},
        {{4, 5}, ""},
        {{0, 99, 6}, "Hello world Next."},
        {{}, ""},
    };
    for (const auto& c : cases) {
        // Entries without text are passed over before the seam is judged. In {0, 4, 5, 6} the seam
        // lies between 0 and 6 and gets one space; in {1, 4, 2} the empty English entry does not
        // bring a space between two Japanese ones.
        EXPECT_EQ(join_transcript_manuscripts(transcriptions, c.selection), c.expected)
            << testing::PrintToString(c.selection);
    }
}

TEST(PlainTextTest, SeamRuleBetweenLanguages) {
    const auto ja = Language::Japanese;
    const auto en = Language::English;
    // The arguments are the last character on the left, the first on the right, then the two
    // languages in the same order. White space on either side rules out another space, whatever
    // the languages are.
    EXPECT_FALSE(should_insert_manuscript_boundary_space(U'\n', U'a', en, en));
    EXPECT_FALSE(should_insert_manuscript_boundary_space(U'\n', U'あ', ja, en));
    EXPECT_FALSE(should_insert_manuscript_boundary_space(U'a', U' ', en, ja));
    EXPECT_TRUE(should_insert_manuscript_boundary_space(U'a', U'あ', en, ja));
    // An absent language counts as spaced, and one spaced side is enough for a space. Only when
    // both sides are Japanese, as in the next line, do the letters meet directly.
    EXPECT_TRUE(should_insert_manuscript_boundary_space(U'a', U'あ', std::nullopt, ja));
    EXPECT_FALSE(should_insert_manuscript_boundary_space(U'い', U'あ', ja, ja));
    EXPECT_TRUE(should_insert_manuscript_boundary_space(U'。', U'.', ja, en));
    EXPECT_TRUE(should_insert_manuscript_boundary_space(U'a', U'b', en, std::nullopt));
    // Within a spaced language, closing punctuation stays attached to the word before it. Two
    // lines above, a full stop after Japanese text does get a space, because there the languages
    // differ.
    EXPECT_FALSE(should_insert_manuscript_boundary_space(U'a', U',', en, en));
    EXPECT_TRUE(should_insert_manuscript_boundary_space(U'.', U'"', en, en));
}

TEST(PlainTextTest, SummaryPlainTextReducesMarkdownAndPassesParserErrorsUp) {
    const TranscriptSummaryV1 summary{
        .summary = "## 決定事項\n\n- **予算**を承認\n- 次回は[議事録](/notes)を確認"};
    const Result<std::string> text = summary.get_plain_text();
    ASSERT_TRUE(text.has_value()) << text.error();
    EXPECT_EQ(text->find('#'), std::string::npos) << *text;
    EXPECT_EQ(text->find("**"), std::string::npos) << *text;
    // Finding the two parts side by side shows that the bold markers were removed without leaving
    // a space in their place.
    EXPECT_NE(text->find("予算を承認"), std::string::npos) << *text;

    // The 300 quote markers nest deeper than the parser accepts, which makes the conversion fail
    // and not return partial text.
    const TranscriptSummaryV1 too_deep{.summary = std::string(300, '>') + " deep"};
    // This line must stay directly above the call, since the + 1 stands for the line on which
    // get_plain_text is called.
    const std::uint32_t call_line = __LINE__ + 1;
    const Result<std::string> failed = too_deep.get_plain_text();
    ASSERT_FALSE(failed.has_value());
    EXPECT_TRUE(root_is(failed.error(), EngineError::Kind::MarkdownParsing));
    // The Markdown step and this call both left their location.
    EXPECT_GE(failed.error().callers().size(), 2u);
    // Locations are added from the inside out, so the last one is the call in this test.
    EXPECT_EQ(failed.error().callers().back().line, call_line);
}

}  // namespace
}  // namespace razuvod::engine
