#include "utf8/utf8.hpp"

#include <gtest/gtest.h>

#include <string>

namespace razuvod::utf8 {
namespace {

TEST(Utf8Test, RoundTripsEveryEncodedLength) {
    const std::string text = "a\u00e9\u3042\U0001F600";  // 1, 2, 3 and 4 bytes
    const std::u32string chars = U"a\u00e9\u3042\U0001F600";
    EXPECT_TRUE(is_valid(text));
    EXPECT_EQ(decode(text, IllFormed::MaximalSubpart), chars);
    EXPECT_EQ(decode(text, IllFormed::EachByte), chars);
    EXPECT_EQ(encode(chars), text);
    EXPECT_EQ(repaired(text, IllFormed::MaximalSubpart), text);
}

// Each rule reads ill-formed bytes its own way; repairing replaces exactly what decoding reads
// as U+FFFD and keeps every well-formed byte.
TEST(Utf8Test, ReadsIllFormedBytesByTheRuleGiven) {
    struct Case {
        std::string bytes;
        std::u32string maximal_subpart;
        std::u32string each_byte;
    };
    const Case cases[] = {
        {"a\x80z", U"a\uFFFDz", U"a\uFFFDz"},            // stray continuation byte
        {"\xC0\xAF", U"\uFFFD\uFFFD", U"\uFFFD\uFFFD"},  // overlong, lead never valid
        {"\xE0\x80\x80", U"\uFFFD\uFFFD\uFFFD", U"\uFFFD\uFFFD\uFFFD"},  // overlong 3-byte form
        {"\xED\xA0\x80", U"\uFFFD\uFFFD\uFFFD", U"\uFFFD\uFFFD\uFFFD"},  // encoded surrogate
        {"\xF4\x90\x80\x80", U"\uFFFD\uFFFD\uFFFD\uFFFD",
         U"\uFFFD\uFFFD\uFFFD\uFFFD"},                                     // above U+10FFFF
        {"\xE3\x81", U"\uFFFD", U"\uFFFD\uFFFD"},                          // truncated at the end
        {"\xE3\x81z", U"\uFFFDz", U"\uFFFD\uFFFDz"},                       // truncated before ASCII
        {"\xF0\x9F\x98-", U"\uFFFD-", U"\uFFFD\uFFFD\uFFFD-"},             // truncated 4-byte form
        {"\xE3\x81\xE3\x81\x82", U"\uFFFD\u3042", U"\uFFFD\uFFFD\u3042"},  // then a new lead
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.bytes));
        EXPECT_FALSE(is_valid(c.bytes));
        EXPECT_EQ(decode(c.bytes, IllFormed::MaximalSubpart), c.maximal_subpart);
        EXPECT_EQ(decode(c.bytes, IllFormed::EachByte), c.each_byte);
        EXPECT_EQ(repaired(c.bytes, IllFormed::MaximalSubpart), encode(c.maximal_subpart));
        EXPECT_EQ(repaired(c.bytes, IllFormed::EachByte), encode(c.each_byte));
    }
}

TEST(Utf8Test, DecodesAtAPositionWithTheBytesCovered) {
    const std::string text = "\xE3\x81\x82\xE3\x81";
    const Decoded first = decode_at(text, 0, IllFormed::EachByte);
    EXPECT_EQ(first.value, U'\u3042');
    EXPECT_EQ(first.length, 3U);
    EXPECT_TRUE(first.well_formed);
    const Decoded subpart = decode_at(text, 3, IllFormed::MaximalSubpart);
    EXPECT_EQ(subpart.value, REPLACEMENT_CHARACTER);
    EXPECT_EQ(subpart.length, 2U);
    EXPECT_FALSE(subpart.well_formed);
    EXPECT_EQ(decode_at(text, 3, IllFormed::EachByte).length, 1U);
}

}  // namespace
}  // namespace razuvod::utf8
