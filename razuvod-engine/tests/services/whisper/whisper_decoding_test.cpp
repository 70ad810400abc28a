/*
 * Checks the steps around a whisper.cpp decoding that need no model: building the prompt, choosing
 * the settings, judging a detected language, and turning raw times and token pieces into results.
 * Most inputs sit right at the edge of a rule, such as a prompt one character short of the
 * glossary limit or a probability just under the accepted one. Changing such a limit in the code
 * means moving the inputs here with it.
 */
#include "services/whisper/whisper_decoding.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace razuvod::engine {
namespace {

// Sets only the surface, the one part of a term that the expected prompts show.
GlossaryTerm term(std::string surface) {
    GlossaryTerm t;
    t.surface = std::move(surface);
    return t;
}

// 29 and 30 characters, nothing for the cleaner to change.
const std::string PROMPT_29 = "we met on monday about budget";
// One character more than PROMPT_29 and the shortest prompt that brings the glossary in.
const std::string PROMPT_30 = "we met on tuesday about budget";
// 36 characters or 108 bytes in UTF-8, so it is past the limit of 30 in either unit.
const std::string JA_PROMPT_30 =
    "今日は予算について話し合いました。来週は新しい計画の担当者を決めましょう";

TEST(WhisperInitialPrompt, FollowsLengthLanguageAndGlossaryRules) {
    // The two prompts must lie on either side of the limit, so an edit to their text has to fail
    // here first. Both are plain ASCII, where bytes and characters count the same.
    ASSERT_EQ(PROMPT_29.size(), 29u);
    ASSERT_EQ(PROMPT_30.size(), 30u);
    const std::vector<GlossaryTerm> two_terms{term("Razuvod"), term("Kubernetes")};
    struct Case {
        const char* name;
        std::optional<std::string> prompt;
        std::optional<std::vector<GlossaryTerm>> terms;
        std::optional<Language> language;
        std::string expected;
    };
    // Terms are joined with "、" in every language, while the label and the stop after the terms
    // follow the language. A Japanese prompt also gets "、。" at its end, with or without a
    // glossary. The NUL case passes the length 5, because a string built from the bare literal
    // would end at "ab".
    const std::vector<Case> cases{
        {"short prompt leaves the glossary out", PROMPT_29, two_terms, Language::English,
         PROMPT_29},
        {"long prompt brings the candidate terms", PROMPT_30, two_terms, Language::English,
         "Candidate terms: Razuvod、Kubernetes. " + PROMPT_30},
        {"no language is treated as not Japanese", PROMPT_30, two_terms, std::nullopt,
         "Candidate terms: Razuvod、Kubernetes. " + PROMPT_30},
        {"Japanese prompt without glossary", PROMPT_29, std::nullopt, Language::Japanese,
         PROMPT_29 + "、。"},
        {"Japanese with glossary and a long prompt", JA_PROMPT_30, two_terms, Language::Japanese,
         "用語候補: Razuvod、Kubernetes。 " + JA_PROMPT_30 + "、。"},
        {"glossary without a prompt is not used", std::nullopt, two_terms, Language::English, ""},
        {"a prompt that cleans to nothing", std::string("   "), std::nullopt, Language::English,
         ""},
        {"NUL characters are removed", std::string("ab\0cd", 5), std::nullopt, Language::English,
         "abcd"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(build_initial_prompt(c.prompt, c.terms, c.language), c.expected) << c.name;
    }
}

TEST(WhisperDecodingSettings, HandOverOnlyKnownLanguagesAndNonEmptyPrompts) {
    const DecodingSettings japanese = make_decoding_settings(3, Language::Japanese, "prompt");
    EXPECT_EQ(japanese.n_threads, 3);
    EXPECT_EQ(japanese.language_code, "ja");
    EXPECT_EQ(japanese.initial_prompt, "prompt");

    // A language without a code and an empty prompt both become an absent value, not an empty
    // string.
    const DecodingSettings unknown = make_decoding_settings(1, Language::Unknown, "");
    EXPECT_EQ(unknown.language_code, std::nullopt);
    EXPECT_EQ(unknown.initial_prompt, std::nullopt);
    EXPECT_EQ(make_decoding_settings(1, std::nullopt, "").language_code, std::nullopt);

    // The count is capped at the largest int. A plain 32-bit conversion would turn 4000000000 into
    // -294967296 threads.
    EXPECT_EQ(make_decoding_settings(4000000000u, Language::English, "").n_threads, 2147483647);
}

TEST(WhisperLanguageDecision, SkipsUncertainAudioAndReadsCodes) {
    struct Case {
        const char* code;
        float probability;
        bool skip;
        std::optional<Language> language;
    };
    // The limit of 0.65 is inclusive. A code with no Language value of its own, here "sv", becomes
    // Unknown and is still decoded; a null code gives no language at all, but doesn't cause a skip
    // either.
    const std::vector<Case> cases{
        {"en", 0.64f, true, std::nullopt},
        {"en", 0.65f, false, Language::English},
        {"sv", 0.9f, false, Language::Unknown},
        {nullptr, 0.9f, false, std::nullopt},
    };
    for (const Case& c : cases) {
        const LanguageDecision decision = decide_detected_language(c.code, c.probability);
        EXPECT_EQ(decision.skip, c.skip) << c.probability;
        // A null char pointer must not be streamed, hence the substitute text.
        EXPECT_EQ(decision.language, c.language) << (c.code ? c.code : "null");
        EXPECT_EQ(decision.probability, c.probability);
    }
    EXPECT_EQ(whisper_language_code(Language::Auto), std::nullopt);
    EXPECT_EQ(whisper_language_code(Language::Unknown), std::nullopt);
    EXPECT_EQ(whisper_language_code(Language::Burmese), "my");
}

TEST(WhisperSegmentTime, ConvertsTensOfMillisecondsAndClampsNegatives) {
    EXPECT_EQ(segment_time_seconds(-5), 0.0f);
    EXPECT_EQ(segment_time_seconds(0), 0.0f);
    // 150 * 10 ms = 1.5 s.
    EXPECT_FLOAT_EQ(segment_time_seconds(150), 1.5f);
}

TEST(WhisperTokenMerging, JoinsSplitCharactersAndDropsSpecialTokens) {
    // Pieces are collected until their bytes form whole characters, and the joined token gets the
    // mean probability: (0.2 + 0.4) / 2 = 0.3 for "あ". Pieces such as "[_BEG_]" are dropped and
    // don't enter a mean, but plain "[]" is text and stays. The empty piece is held back and joins
    // the next one, so the last token gets (0.3 + 0.6) / 2 = 0.45.
    const std::vector<TokenPiece> pieces{
        {"[_BEG_]", 0.9f}, {" Hi", 0.5f},      {"\xE3\x81", 0.2f},  // first bytes of "あ"
        {"\x82", 0.4f},    {"[]", 0.7f},       {"[_TT_150]", 0.1f},
        {"", 0.3f},        {"\xE3\x81", 0.6f},  // an incomplete tail after an empty token
    };
    const std::vector<TranscriptionToken> expected{
        {" Hi", 0.5f},
        {"あ", 0.3f},
        {"[]", 0.7f},
        {"\xEF\xBF\xBD", 0.45f},  // U+FFFD, mean of the empty token and the tail
    };
    const auto tokens = merge_token_pieces(pieces);
    // Fatal, because the loop indexes expected by the size of tokens.
    ASSERT_EQ(tokens.size(), expected.size());
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        EXPECT_EQ(tokens[i].text, expected[i].text) << i;
        EXPECT_FLOAT_EQ(tokens[i].probability, expected[i].probability) << i;
    }
    EXPECT_TRUE(merge_token_pieces({}).empty());
}

}  // namespace
}  // namespace razuvod::engine
