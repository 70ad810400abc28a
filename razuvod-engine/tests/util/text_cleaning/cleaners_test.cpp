/*
 * Checks complete cleaning chains, each preparing text for one use: a Whisper prompt, transcript
 * output, a repeat key, and the current and previous text for LLM proofreading. The chains differ
 * in how hard they cut, so a repeated sentence may stay, lose its later copy or vanish altogether.
 * Blank input gives no value where the result is optional and an empty text elsewhere.
 */
#include "util/text_cleaning/cleaners.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "utf8/utf8.hpp"

namespace razuvod::engine {
namespace {

// `count` distinct CJK ideographs: no white space, punctuation or repeats for the cleaners
// to act on.
std::u32string distinct_chars(std::size_t count, char32_t first = U'\u4E00') {
    std::u32string chars;
    for (std::size_t i = 0; i < count; ++i) {
        // Code points count up from `first`, so no two are equal and each is one character towards
        // the length limits.
        chars.push_back(first + static_cast<char32_t>(i));
    }
    return chars;
}

TEST(CleanersTest, CleanForWhisperRunsEveryStep) {
    struct Case {
        std::string_view input;
        std::optional<std::string_view> expected;
    };
    // In the third case the doubled 。 shrinks to one, the two spaces become one, the second そうですね。
    // goes and the ends are trimmed. In the fourth, three copies of ありがとう become one and ！！
    // becomes ！.
    const Case cases[] = {
        {" \t\n\u3000 ", std::nullopt},
        {"", std::nullopt},
        {"  えーと。。  そうですね。そうですね。\n", "えーと。 そうですね。"},
        {"ありがとうありがとうありがとう！！ はい。", "ありがとう！ はい。"},
        {"♪ music ♪", "♪ music ♪"},  // music symbols stay in the prompt
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(clean_for_whisper(c.input), c.expected);
    }
}

TEST(CleanersTest, CleanForWhisperKeepsTheLast320Characters) {
    const std::u32string text = distinct_chars(1000);
    const std::optional<std::string> prompt = clean_for_whisper(utf8::encode(text));
    ASSERT_TRUE(prompt.has_value());
    // The cut keeps the end of the text: characters 680 to 999 of the 1000.
    EXPECT_EQ(*prompt, utf8::encode(text.substr(1000 - 320)));
}

TEST(CleanersTest, CleanTranscriptOutputLight) {
    struct Case {
        std::string_view input;
        std::string_view expected;
    };
    const Case cases[] = {
        {"♪ ♪ 音楽 ♪", "音楽"},
        {" hello hello hello  world!!! ", "hello world!"},
        // Repeated sentences stay: only phrases repeated back to back collapse.
        {"そうですね。そうですね。", "そうですね。そうですね。"},
        {"\u3000", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(clean_transcript_output_light(c.input), c.expected);
    }
}

// Differently spaced and punctuated forms of one phrase must give the same key. The 、 inside the
// phrase is part of the key; marks at the end are not.
TEST(CleanersTest, RepeatSuppressionKeyIgnoresSpacingAndEndMarks) {
    EXPECT_EQ(make_repeat_suppression_key("はい、 そうです。。 "), "はい、そうです");
    EXPECT_EQ(make_repeat_suppression_key("はい、そうです！"), "はい、そうです");
    EXPECT_EQ(make_repeat_suppression_key("  "), "");
}

// Both copies of the よろしく sentence go, not just the second, and so does the sentence that is one
// looping は. はい。はい。 survives because so short a sentence does not count as repeated.
TEST(CleanersTest, ProofreadInputDropsLoopsAndEveryRepeatedSentence) {
    EXPECT_EQ(clean_for_llm_proofread_input(" 今日は会議です。ははははははは。よろしく "
                                            "お願いします。よろしくお願いします。以上。 "),
              "今日は会議です。以上。");
    EXPECT_EQ(clean_for_llm_proofread_input("はい。はい。"), "はい。はい。");
    EXPECT_EQ(clean_for_llm_proofread_input(" "), "");
}

TEST(CleanersTest, ProofreadPrevDropsWhatTheCurrentSegmentRepeats) {
    struct Case {
        std::optional<std::string_view> prev;
        std::string_view current;
        std::optional<std::string_view> expected;
    };
    // 明日は雨 without its end mark occurs in the current text, so that last sentence is dropped from
    // the previous one. When nothing is left the result is no value, not an empty text.
    const Case cases[] = {
        {std::nullopt, "明日は雨です", std::nullopt},
        {"今日は晴れ。明日は雨。", "明日は雨です", "今日は晴れ。"},
        {"明日は雨。", "明日は雨です", std::nullopt},  // nothing left
        {"  ", "明日は雨です", std::nullopt},
        {"よろしく。よろしく。以上。", "別の話", "以上。"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.prev.value_or("<none>")) + " | " + std::string(c.current));
        EXPECT_EQ(clean_for_llm_proofread_prev(c.prev, c.current), c.expected);
    }
}

TEST(CleanersTest, ProofreadPrevKeepsTheLast360Characters) {
    const std::u32string prev = distinct_chars(500);
    const std::optional<std::string> cleaned =
        clean_for_llm_proofread_prev(utf8::encode(prev), "別の話");
    ASSERT_TRUE(cleaned.has_value());
    // The limit here is 360 characters, so 140 to 499 of the 500 remain.
    EXPECT_EQ(*cleaned, utf8::encode(prev.substr(500 - 360)));
}

}  // namespace
}  // namespace razuvod::engine
