#include "util/text_cleaning/sentences.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace razuvod::engine {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

TEST(SentencesTest, SplitClosesAfterEachTerminator) {
    EXPECT_THAT(split_sentences("A. B! C"), ElementsAre("A. B!", " C"));
    EXPECT_THAT(split_sentences("はい。 "), ElementsAre("はい。"));
    EXPECT_THAT(split_sentences("本当？うん！ええ。"), ElementsAre("本当？", "うん！", "ええ。"));
    // 、 and the full stop do not end a sentence; a blank closed sentence is kept.
    EXPECT_THAT(split_sentences("a、b.c\n\nd"), ElementsAre("a、b.c\n", "\n", "d"));
    EXPECT_THAT(split_sentences(""), IsEmpty());
    EXPECT_THAT(split_sentences(" \t"), IsEmpty());
}

TEST(SentencesTest, KeyDropsWhiteSpaceAndTrailingMarks) {
    EXPECT_EQ(normalize_sentence_key("はい、そうです。！ "), "はい、そうです");
    EXPECT_EQ(normalize_sentence_key(" a b …?."), "ab");
    EXPECT_EQ(normalize_sentence_key("、はい"), "、はい");  // only the end is stripped
    EXPECT_EQ(normalize_sentence_key("。。"), "");
}

TEST(SentencesTest, RemoveRepeatedSentencesInBothModes) {
    struct Case {
        std::string_view input;
        std::string_view keep_first;
        std::string_view drop_all;
    };
    const Case cases[] = {
        {"そうですね。そうですね。はい。", "そうですね。はい。", "はい。"},
        // Keys shorter than three characters never count as repeated.
        {"はい。はい。", "はい。はい。", "はい。はい。"},
        // Sentences match by key: white space and end marks do not matter.
        {"そうですね。 そう ですね！了解。", "そうですね。了解。", "了解。"},
        {"abc\nx\nabc", "abc\nx\n", "x\n"},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(remove_repeated_sentences(c.input, 3, RepeatedSentences::KeepFirst),
                  c.keep_first);
        EXPECT_EQ(remove_repeated_sentences(c.input, 3, RepeatedSentences::DropAll), c.drop_all);
    }
}

TEST(SentencesTest, TrimPrevTailDropsWhatTheCurrentTextContains) {
    struct Case {
        std::string_view prev;
        std::string_view current;
        std::string_view expected;
    };
    const Case cases[] = {
        {"今日は晴れ。明日は雨。", "明日は雨です", "今日は晴れ。"},
        {"今日は晴れ。明日は雨。", "全然違う", "今日は晴れ。明日は雨。"},
        {"明日は雨。今日は晴れ。", "明日は雨です", "明日は雨。今日は晴れ。"},  // only the tail
        {"晴れ。明日は雨。", "晴れ、明日は雨", ""},
        {"今日は晴れ。\n", "明日は雨です", "今日は晴れ。"},  // the blank sentence goes
        {"今日は晴れ。", "  ", "今日は晴れ。"},              // blank current: unchanged
        {" ", "明日", " "},                                  // blank prev: unchanged
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.prev) + " | " + std::string(c.current));
        EXPECT_EQ(trim_prev_tail_if_contained_in_current(c.prev, c.current), c.expected);
    }
}

}  // namespace
}  // namespace razuvod::engine
