/*
 * Checks how token files are parsed into tables and joined back into text, and how a Cohere
 * vocabulary turns a language into prompt ids. A plain table is indexed by line order, while the
 * vocabulary takes the id written on each line and can be searched both ways. The prompt tests
 * share one small generated vocabulary, so their expected ids are positions in its token list.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "error/engine_error.hpp"
#include "root_text.hpp"
#include "services/ort/cohere/cohere_vocabulary.hpp"
#include "services/ort/common/token_table.hpp"

namespace razuvod::engine {
namespace {

using ::testing::ElementsAre;

TEST(TokenTable, FirstFieldOfEachLineWithCarriageReturnsRemoved) {
    const TokenTable tokens = parse_token_table(
        "a 0\r\n\xE2\x96\x81"
        "b 1\n",
        BlankTokenLine::Skip);
    EXPECT_THAT(tokens, ElementsAre("a",
                                    "\xE2\x96\x81"
                                    "b"));

    // The marker turns into a space only when the text already holds something, so the same token
    // adds " b" after "a" but just "b" to an empty string.
    std::string text;
    append_token_text(text, tokens[0]);
    append_token_text(text, tokens[1]);
    EXPECT_EQ(text, "a b");
    std::string alone;
    append_token_text(alone, tokens[1]);
    EXPECT_EQ(alone, "b");
}

TEST(TokenTable, BlankLinesAreSkippedOrKeptAsEmptyTokens) {
    // U+3000 (ideographic space) separates fields like an ASCII space does.
    constexpr std::string_view text =
        "x\xE3\x80\x80"
        "7\n\n \t\ny 9";
    // The four lines are x, an empty one, one of a space and a tab, and y with no final newline.
    // Keeping the blanks leaves y at index 3, its line position; skipping them moves it to 1.
    EXPECT_THAT(parse_token_table(text, BlankTokenLine::Skip), ElementsAre("x", "y"));
    EXPECT_THAT(parse_token_table(text, BlankTokenLine::EmptyToken), ElementsAre("x", "", "", "y"));
}

TEST(TokenTable, WordMarkerRule) {
    struct Case {
        std::string before;
        std::string token;
        std::string after;
    };
    const std::string marker = "\xE2\x96\x81";
    for (const Case& c : {
             Case{"", marker, ""},
             Case{"ab", marker, "ab "},
             Case{"ab", marker + "cd", "ab cd"},
             Case{"ab", "cd", "abcd"},
             Case{"", "<unk>", "<unk>"},
         }) {
        std::string text = c.before;
        append_token_text(text, c.token);
        EXPECT_EQ(text, c.after) << c.before << " + " << c.token;
    }
}

TEST(TokenTable, UnreadableFileIsAnError) {
    EXPECT_FALSE(read_token_table("/nonexistent/tokens.txt", BlankTokenLine::Skip).has_value());
}

TEST(CohereVocabulary, LinesSplitAtTheLastSpace) {
    const CohereVocabulary vocabulary = CohereVocabulary::parse(
        "a b 0\r\n"
        "nospace\n"
        "trailing \n"
        "neg -1\n"
        "dec 1.5\n"
        "let x\n"
        "plus +5\n"
        "huge 99999999999999999999\n");
    // The highest accepted id is 5, from "+5", so the table has six slots and the unused ids 1 to
    // 4 hold empty strings. Lines whose last field is missing, negative, fractional, not a number
    // or too large add nothing.
    ASSERT_EQ(vocabulary.id_to_token.size(), 6u);
    EXPECT_EQ(vocabulary.id_to_token[0], "a b");
    for (std::size_t id = 1; id < 5; ++id) {
        EXPECT_EQ(vocabulary.id_to_token[id], "");
    }
    EXPECT_EQ(vocabulary.id_to_token[5], "plus");
    EXPECT_EQ(vocabulary.find("a b"), 0);
    // Only "a b" and "plus" are searchable; the filler slots get no reverse entry.
    EXPECT_EQ(vocabulary.token_to_id.size(), 2u);
}

// Ids follow list order, from 0 to 9 for <|ja|>. German and Arabic are left out on purpose: the
// failure cases below need them missing.
CohereVocabulary full_vocabulary(bool with_predict_lang) {
    std::string text;
    int id = 0;
    for (const char* token :
         {"<|startofcontext|>", "<|startoftranscript|>", "<|emo:undefined|>", "<|pnc|>",
          "<|noitn|>", "<|notimestamp|>", "<|nodiarize|>", "<|unklang|>", "<|en|>", "<|ja|>"}) {
        text += std::string(token) + " " + std::to_string(id++) + "\n";
    }
    if (with_predict_lang) {
        text += "<|predict_lang|> 10\n";
    }
    return CohereVocabulary::parse(text);
}

TEST(CohereVocabulary, PromptLanguageTokens) {
    const CohereVocabulary vocabulary = full_vocabulary(false);
    struct Case {
        std::optional<Language> language;
        std::int64_t token;
    };
    // No language and Auto both give <|unklang|> (7), while Russian and Unknown fall back to
    // <|en|> (8).
    for (const Case& c :
         {Case{std::nullopt, 7}, Case{Language::Auto, 7}, Case{Language::Russian, 8},
          Case{Language::Unknown, 8}, Case{Language::Japanese, 9}}) {
        const auto ids = vocabulary.prompt_ids(c.language);
        ASSERT_TRUE(ids.has_value());
        // The language id fills two neighbouring places, between ids 2 and 3.
        EXPECT_THAT(*ids, ElementsAre(0, 1, 2, c.token, c.token, 3, 4, 5, 6));
    }
    // German gets no English fallback: its missing token is an error.
    const auto german = vocabulary.prompt_ids(Language::German);
    ASSERT_FALSE(german.has_value());
    EXPECT_EQ(root_text(german.error()),
              "Transcription error: Missing required Cohere token: <|de|>");
}

TEST(CohereVocabulary, DetectionPromptAndLanguageIds) {
    // The detection prompt ends before the language places, and a vocabulary without
    // <|predict_lang|> just gives a shorter prompt.
    EXPECT_THAT(*full_vocabulary(false).detection_prompt_ids(), ElementsAre(0, 1, 2));
    EXPECT_THAT(*full_vocabulary(true).detection_prompt_ids(), ElementsAre(0, 1, 2, 10));
    EXPECT_EQ(full_vocabulary(false).language_id_for("ja"), 9);
    const auto missing = full_vocabulary(false).language_id_for("ar");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(root_text(missing.error()),
              "Transcription error: Missing required Cohere language token: ar");
}

}  // namespace
}  // namespace razuvod::engine
