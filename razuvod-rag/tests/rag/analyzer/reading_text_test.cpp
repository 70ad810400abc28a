/*
 * Covers the way to a reading from its parts upwards: first the character mapping of
 * normalize_reading, which needs no dictionary, then reading_text on real words through a fixture
 * that opens the UniDic analyser, and last the error made when a dictionary folder cannot be
 * opened.
 */
#include "rag/analyzer/reading_text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mecab/analyser.hpp"
#include "rag/analyzer/unidic_analyser.hpp"
#include "rag/error/rag_error.hpp"

namespace razuvod::rag {
namespace {

TEST(NormalizeReading, MapsKanaFullWidthAndSpaces) {
    struct Case {
        std::string in;
        std::string out;
    };
    // ぁゖ and ！～ are the ends of their ranges, where an off-by-one would show: U+3041 and U+3096
    // move up by 0x60, U+FF01 and U+FF5E down by 0xFEE0. Runs of blanks shrink to one space, and
    // those at either end vanish.
    const std::vector<Case> cases = {
        {"とうきょう", "トウキョウ"},
        {"ｔｅｓｔ　ｓｅｔ", "TEST SET"},
        {"  a  b ", "A B"},
        {"", ""},
        {"\t\n\u3000", ""},
        {"ぁゖ", "ァヶ"},
        {"！～", "!~"},
        // Iteration marks, ゟ, sound marks and half-width katakana are kept.
        {"ゝゞゟ\u3099\u309C", "ゝゞゟ\u3099\u309C"},
        {"ｶﾀｶﾅ", "ｶﾀｶﾅ"},
        {"カタカナー", "カタカナー"},
        {"Ｔｏｋｙｏ東京", "TOKYO東京"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(normalize_reading(c.in), c.out) << c.in;
    }
}

class ReadingTextTest : public ::testing::Test {
  protected:
    void SetUp() override {
        auto opened = open_unidic_analyser();
        // A fatal failure in SetUp keeps the test body from running, so no test meets a null
        // analyser_.
        ASSERT_TRUE(opened) << opened.error().to_string();
        analyser_ = *opened;
    }

    std::string reading(std::string_view text) {
        auto result = reading_text(*analyser_, text);
        // ASSERT_TRUE cannot be used in a function that returns a value; after a failure the empty
        // string lets the test go on.
        EXPECT_TRUE(result) << result.error().to_string();
        return result.value_or("");
    }

    std::shared_ptr<const mecab::Analyser> analyser_;
};

TEST_F(ReadingTextTest, ReadsTheBaseFormPronunciationOfEachWord) {
    EXPECT_EQ(reading("東京"), "トーキョー");
    EXPECT_EQ(reading("東京タワー"), "トーキョー タワー");
    // Full-width punctuation has no pronunciation: its surface, made ASCII.
    EXPECT_EQ(reading("東京！"), "トーキョー !");
}

TEST_F(ReadingTextTest, InflectedFormsOfOneVerbShareTheirReading) {
    const std::string base = reading("言い争える");
    EXPECT_EQ(base, "イーアラソエル");
    for (const char* form : {"言い争えよう", "言い争えた", "言い争えない"}) {
        const std::string text = reading(form);
        // Compares the beginning alone, because an ending split off as a word of its own adds its
        // reading after the verb's.
        EXPECT_EQ(text.substr(0, base.size()), base) << form;
    }
}

TEST_F(ReadingTextTest, UnknownAsciiWordsAreUpperCasedAndWhiteSpaceIsEmpty) {
    // A word without a pronunciation falls back to its surface, which is then normalized.
    EXPECT_EQ(reading("zqxvbn"), "ZQXVBN");
    EXPECT_EQ(reading(""), "");
    EXPECT_EQ(reading(" \t\u3000\n"), "");
}

TEST(AnalyserOpenError, IsAMorphologicalAnalyzerErrorNamingTheFolderInTheTokenizerContext) {
    auto opened = mecab::Analyser::open("/nonexistent/unidic");
    ASSERT_FALSE(opened);
    const ErrorStack error = analyser_open_error(opened.error());
    const auto* root = downcast<RagError>(error.error());
    // The cast gives null for another error type, so this must hold before root is used.
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->kind(), RagError::Kind::MorphologicalAnalyzer);
    // Looks for the path alone, leaving the rest of the wording free.
    EXPECT_NE(root->message().find("/nonexistent/unidic"), std::string::npos) << root->message();
    ASSERT_TRUE(error.contexts());
    // Exactly one context is expected, so a second one added on the way would fail.
    EXPECT_EQ(*error.contexts(), std::vector<std::string>{"tokenizer"});
}

}  // namespace
}  // namespace razuvod::rag
