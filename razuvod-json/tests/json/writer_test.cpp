/*
 * Pins down the exact bytes Writer appends to a caller's string: separators, numbers, escapes and
 * the repair of broken UTF-8. Most tests go through two helpers that start from an empty buffer,
 * make one Writer call and return the buffer. The others chain calls on a Writer to see how values
 * combine inside objects and arrays. Number tests compare fixed texts and also parse generated
 * floats back to the same bits.
 */
#include "json/writer.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace razuvod::json {
namespace {

// The argument's type is deduced and passed on unchanged, which matters for floats: 0.1f is
// written as 0.1, but the same value widened to double needs 0.10000000149011612 to read back
// exactly.
template <typename Value>
std::string written(Value value) {
    std::string out;
    Writer(out).number(value);
    return out;
}

std::string written_string(std::string_view text) {
    std::string out;
    Writer(out).string(text);
    return out;
}

TEST(WriterTest, WritesMembersInCallOrderWithoutBlanks) {
    std::string out;
    Writer w(out);
    w.begin_object()
        .key("type")
        .string("InvalidChannelCount")
        .key("details")
        .begin_object()
        .key("expected")
        .number(std::size_t{2})
        .key("found")
        .number(std::size_t{1})
        .end_object()
        .key("list")
        .begin_array()
        .number(1)
        .null()
        .boolean(true)
        .begin_object()
        .end_object()
        .begin_array()
        .end_array()
        .string("")
        .end_array()
        .key("zero")
        .number(0)
        .end_object();
    // A comma comes only between members or elements, so none follows a key or an opening bracket.
    // Empty containers and the empty string still count as elements, as in {},[],"".
    EXPECT_EQ(out, R"({"type":"InvalidChannelCount","details":{"expected":2,"found":1},)"
                   R"("list":[1,null,true,{},[],""],"zero":0})");
}

TEST(WriterTest, AppendsToWhatTheBufferHolds) {
    std::string out = "prefix:";
    Writer(out).begin_array().string("a").end_array();
    EXPECT_EQ(out, R"(prefix:["a"])");
}

TEST(WriterTest, WritesIntegersExactly) {
    EXPECT_EQ(written(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808");
    EXPECT_EQ(written(std::numeric_limits<std::int64_t>::max()), "9223372036854775807");
    EXPECT_EQ(written(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615");
    EXPECT_EQ(written(std::numeric_limits<std::uint32_t>::max()), "4294967295");
    EXPECT_EQ(written(std::int32_t{-42}), "-42");
    // The 8-bit types are often aliases of character types, so these two cases make sure they come
    // out as digits and not as a single character.
    EXPECT_EQ(written(std::int8_t{-128}), "-128");
    EXPECT_EQ(written(std::uint8_t{255}), "255");
}

// Shortest means the fewest digits that still give back the same float, so 1.0f loses its fraction
// and 1e-7f takes an exponent, written with at least two digits. Negative zero keeps its sign. The
// last three rows are the largest float, the smallest normal one and the smallest subnormal one.
TEST(WriterTest, WritesFloatsInShortestRoundTripText) {
    const struct {
        float value;
        const char* text;
    } cases[] = {
        {0.1f, "0.1"},
        {0.3f, "0.3"},
        {-0.5f, "-0.5"},
        {1.0f, "1"},
        {-0.0f, "-0"},
        {16777216.0f, "16777216"},
        {123456.79f, "123456.79"},
        {1e-7f, "1e-07"},
        {3.4028235e38f, "3.4028235e+38"},
        {1.1754944e-38f, "1.1754944e-38"},
        {1e-45f, "1e-45"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(written(c.value), c.text) << c.text;
    }
}

TEST(WriterTest, WritesDoublesInShortestRoundTripText) {
    const struct {
        double value;
        const char* text;
    } cases[] = {
        {0.1, "0.1"},
        {0.1 + 0.2, "0.30000000000000004"},
        {-2.5, "-2.5"},
        {100.0, "100"},
        {1e21, "1e+21"},
        {5e-324, "5e-324"},
        {1.7976931348623157e308, "1.7976931348623157e+308"},
        // A float widened to double keeps all of the float's binary digits.
        {static_cast<double>(0.1f), "0.10000000149011612"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(written(c.value), c.text) << c.text;
    }
}

TEST(WriterTest, FloatTextReadsBackAsTheSameFloat) {
    // A spread of bit patterns over all exponents, signs and mantissas.
    std::uint32_t bits = 12345;
    for (int i = 0; i < 100000; ++i) {
        // Unsigned arithmetic wraps modulo 2^32, which makes this a linear congruential generator.
        // The increment is odd and the multiplier minus one is divisible by 4, so its period is
        // the full 2^32 and no pattern repeats within the loop.
        bits = bits * 1664525u + 1013904223u;
        const float value = std::bit_cast<float>(bits);
        // NaN and infinity are written as null, so there is no number to read back.
        if (!std::isfinite(value)) {
            continue;
        }
        const std::string text = written(value);
        float back = 0.0f;
        const auto result = std::from_chars(text.data(), text.data() + text.size(), back);
        // The parser must stop at the very end, or part of the text was not a number. Comparing
        // bits below, and not float values, also tells -0 from 0.
        ASSERT_EQ(result.ptr, text.data() + text.size()) << text;
        ASSERT_EQ(std::bit_cast<std::uint32_t>(back), bits) << text;
    }
}

TEST(WriterTest, WritesNonFiniteNumbersAsNull) {
    EXPECT_EQ(written(std::numeric_limits<float>::quiet_NaN()), "null");
    EXPECT_EQ(written(std::numeric_limits<float>::infinity()), "null");
    EXPECT_EQ(written(-std::numeric_limits<float>::infinity()), "null");
    EXPECT_EQ(written(std::numeric_limits<double>::quiet_NaN()), "null");
    EXPECT_EQ(written(-std::numeric_limits<double>::infinity()), "null");

    std::string out;
    // Inside an array the null takes the number's place, so later elements keep their index and
    // their comma.
    Writer(out)
        .begin_array()
        .number(std::numeric_limits<float>::quiet_NaN())
        .number(1.5f)
        .end_array();
    EXPECT_EQ(out, "[null,1.5]");
}

// Quotes, backslashes and control characters below 0x20 are escaped, with the short form where
// JSON has one and lowercase hex otherwise. The slash and 0x7f need no escape and stay raw.
TEST(WriterTest, EscapesOnlyWhatJsonRequires) {
    using namespace std::string_literals;
    const struct {
        // A std::string, together with the s suffix on the NUL case, keeps the text's full length;
        // a plain C string would end at the NUL.
        std::string text;
        const char* json;
    } cases[] = {
        {"plain text", R"("plain text")"},
        {"say \"hi\"", R"("say \"hi\"")"},
        {"C:\\dir", R"("C:\\dir")"},
        {"a\nb\rc\td", R"("a\nb\rc\td")"},
        {"\b\f", R"("\b\f")"},
        {"\x01\x1f", R"("\u0001\u001f")"},
        {"nul\0byte"s, R"("nul\u0000byte")"},
        {"/ and \x7f stay", "\"/ and \x7f stay\""},
        {"", R"("")"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(written_string(c.text), c.json) << c.json;
    }
}

TEST(WriterTest, WritesWellFormedUtf8Raw) {
    EXPECT_EQ(written_string("文字起こし"), "\"文字起こし\"");
    // The last character is U+FFFF, a noncharacter whose encoding is still well formed, so it must
    // not be replaced.
    EXPECT_EQ(written_string("éß 😀 \xEF\xBF\xBF"), "\"éß 😀 \xEF\xBF\xBF\"");
}

// A valid start that is cut short becomes one U+FFFD as a whole, so E6 97 before x gives one. A
// byte that can't continue what precedes it counts on its own: ED allows only 80 to 9F next, so ED
// A0 80 gives three. The byte after a broken sequence is examined afresh, which keeps the quote
// escaped and 本 intact. Literals are split where a following letter would be read as part of the
// hex escape.
TEST(WriterTest, ReplacesEachIllFormedUtf8SequenceWithOneReplacementCharacter) {
    const struct {
        const char* text;
        const char* json;
        const char* what;
    } cases[] = {
        {"a\xFF"
         "b",
         "\"a\xEF\xBF\xBD"
         "b\"",
         "byte that never starts a character"},
        {"a\xC3", "\"a\xEF\xBF\xBD\"", "two-byte sequence cut off at the end"},
        {"\xE6\x97"
         "x",
         "\"\xEF\xBF\xBDx\"", "three-byte sequence cut short"},
        {"\xF0\x9F\x98"
         "x",
         "\"\xEF\xBF\xBDx\"", "four-byte sequence cut short"},
        {"\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\"", "overlong form"},
        {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\"", "surrogate"},
        {"\xF4\x90\x80\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\"",
         "above U+10FFFF"},
        {"\x80\"", "\"\xEF\xBF\xBD\\\"\"", "stray continuation byte before a quote"},
        {"日\xE6本", "\"日\xEF\xBF\xBD本\"", "broken character between good ones"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(written_string(c.text), c.json) << c.what;
    }
}

TEST(WriterTest, EscapesKeysLikeStrings) {
    std::string out;
    Writer(out).begin_object().key("a\"\n\xFF").number(1).end_object();
    EXPECT_EQ(out, "{\"a\\\"\\n\xEF\xBF\xBD\":1}");
}

}  // namespace
}  // namespace razuvod::json
