#include "util/text_cleaning/consecutive_repeats.hpp"

#include <gtest/gtest.h>

#include <string_view>

namespace razuvod::engine {
namespace {

TEST(ConsecutiveRepeatsTest, CompressKeepsTheFirstCopy) {
    struct Case {
        std::string_view input;
        std::string_view expected;
    };
    const Case cases[] = {
        {"hello hello hello world", "hello world"},
        {"ha ha", "ha ha"},  // two copies only
        {"ありがとうありがとうありがとう", "ありがとう"},
        {"ああああああ", "ああ"},  // units are at least two characters long
        {"abcabcabcd", "abcd"},    // no white space in the gap: nothing inserted
        {"abc abc abc d", "abc d"},
        {"x  y ha ha ha", "x  y ha"},          // white space inside a kept stretch stays
        {"  la la la  ", "la"},                // nothing before the first or after the last stretch
        {"  plain text  ", "  plain text  "},  // nothing dropped: unchanged
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(compress_consecutive_repeats(c.input, 2, 3), c.expected);
    }
}

TEST(ConsecutiveRepeatsTest, CompressPrefersTheShortestUnitAndTriesAtMost32Characters) {
    // "abab" repeated three times is also "ab" six times; the shortest unit wins.
    EXPECT_EQ(compress_consecutive_repeats("abababababab", 2, 3), "ab");

    std::string unit_of_32;
    std::string unit_of_33;
    for (char c = 'A'; c < 'A' + 32; ++c) {
        unit_of_32 += c;
    }
    unit_of_33 = unit_of_32 + "!";
    EXPECT_EQ(compress_consecutive_repeats(unit_of_32 + unit_of_32 + unit_of_32, 2, 3), unit_of_32);
    const std::string long_repeat = unit_of_33 + unit_of_33 + unit_of_33;
    EXPECT_EQ(compress_consecutive_repeats(long_repeat, 2, 3), long_repeat);
}

TEST(ConsecutiveRepeatsTest, ContainsIgnoresWhiteSpace) {
    struct Case {
        std::string_view input;
        bool expected;
    };
    const Case cases[] = {
        {"ha ha ha", true},
        {"h a h a h a", true},
        {"ha ha", false},
        {"はい。はははははは。", true},
        {"はい。ははははは。", false},  // five characters hold only two copies of "はは"
        {"今日は会議です。", false},
        {"abcab", false},  // shorter than unit length × copies
        {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(contains_consecutive_repeat(c.input, 2, 3), c.expected);
    }
}

}  // namespace
}  // namespace razuvod::engine
