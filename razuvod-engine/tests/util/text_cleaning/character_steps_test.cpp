/*
 * Checks three steps that treat UTF-8 text as characters, not bytes: folding white space,
 * collapsing repeated punctuation and keeping the end of a text.
 */
#include "util/text_cleaning/character_steps.hpp"

#include <gtest/gtest.h>

#include <string_view>

namespace razuvod::engine {
namespace {

struct TextCase {
    std::string_view input;
    std::string_view expected;
};

TEST(CharacterStepsTest, NormalizeWhitespaceCollapsesEveryRunWithoutTrimming) {
    const TextCase cases[] = {
        {"  a \t\n b  ", " a b "},
        {"\u3000\u00a0x\u2028y\u0085", " x y "},  // ideographic, no-break, line separator, NEL
        {"\u200bx", "\u200bx"},                   // zero-width space is not white space
        {"", ""},
    };
    for (const TextCase& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(normalize_whitespace(c.input), c.expected);
    }
}

// A run collapses when the same mark repeats, so ！！！ becomes ！ while the mixed pair ？！ stays as it
// is.
TEST(CharacterStepsTest, RemoveConsecutivePunctuationCollapsesOnlyIdenticalMarks) {
    const TextCase cases[] = {
        {"すごい！！！ね。。", "すごい！ね。"},
        {"本当？！", "本当？！"},
        {"wait...", "wait."},
        {"what!?", "what!?"},
        {"はい。、", "はい。、"},
        {"……", "…"},
        {"--", "--"},  // not a repeatable mark
        {"ええ", "ええ"},
    };
    for (const TextCase& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(remove_consecutive_punctuation(c.input), c.expected);
    }
}

// The count is an upper limit: asking for 5 characters of ab gives ab, and asking for 0 gives an
// empty text. Each kana here takes three bytes, so a cut counted in bytes would give a different
// result.
TEST(CharacterStepsTest, TakeLastCharsCountsCharactersNotBytes) {
    EXPECT_EQ(take_last_chars("あいうえお", 3), "うえお");
    EXPECT_EQ(take_last_chars("あいう", 3), "あいう");
    EXPECT_EQ(take_last_chars("ab", 5), "ab");
    EXPECT_EQ(take_last_chars("ab", 0), "");
    // A character cut short is one U+FFFD.
    EXPECT_EQ(take_last_chars("ab\xE3\x81", 2), "b\xEF\xBF\xBD");
}

}  // namespace
}  // namespace razuvod::engine
