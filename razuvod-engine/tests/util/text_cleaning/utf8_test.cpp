#include "util/text_cleaning/utf8.hpp"

#include <gtest/gtest.h>

#include <string>

namespace razuvod::engine {
namespace {

TEST(Utf8Test, RoundTripsEveryEncodedLength) {
    const std::string text = "a\u00e9\u3042\U0001F600";  // 1, 2, 3 and 4 bytes
    const std::u32string chars = decode_utf8(text);
    EXPECT_EQ(chars, U"a\u00e9\u3042\U0001F600");
    EXPECT_EQ(encode_utf8(chars), text);
}

TEST(Utf8Test, ReplacesEachIllFormedSequence) {
    struct Case {
        std::string bytes;
        std::u32string expected;
    };
    const Case cases[] = {
        {"a\x80z", U"a\uFFFDz"},                            // stray continuation byte
        {"\xC0\xAF", U"\uFFFD\uFFFD"},                      // overlong, lead byte never valid
        {"\xE0\x80\x80", U"\uFFFD\uFFFD\uFFFD"},            // overlong three-byte form
        {"\xED\xA0\x80", U"\uFFFD\uFFFD\uFFFD"},            // encoded surrogate
        {"\xF4\x90\x80\x80", U"\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
        {"\xE3\x81", U"\uFFFD"},                            // truncated at the end
        {"\xE3\x81z", U"\uFFFDz"},                          // truncated before an ASCII byte
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.bytes));
        EXPECT_EQ(decode_utf8(c.bytes), c.expected);
    }
}

}  // namespace
}  // namespace razuvod::engine
