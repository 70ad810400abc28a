/*
 * Checks the White_Space predicate at and around the edges of its ranges, then the trimming
 * functions built on it. One table of cases drives the three byte-string trims and, after
 * decoding, the UTF-32 overload, so both forms are held to the same expectations.
 */
#include "utf8/white_space.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "utf8/utf8.hpp"

namespace razuvod::utf8 {
namespace {

TEST(WhiteSpaceTest, HoldsTheWhiteSpacePropertyAndNothingElse) {
    for (const char32_t c : {U'\t', U'\n', U'\v', U'\f', U'\r', U' ', U'\u0085', U'\u00A0',
                             U'\u1680', U'\u2000', U'\u200A', U'\u2028', U'\u2029', U'\u202F',
                             U'\u205F', U'\u3000'}) {
        // The cast makes a failure print the code point as a number.
        EXPECT_TRUE(is_white_space(c)) << static_cast<unsigned>(c);
    }
    // Neighbours of the ranges, and characters often taken for blanks that are not White_Space.
    for (const char32_t c : {U'\u0008', U'\u000E', U'\u001F', U'!', U'\u0084', U'\u0086', U'\u1FFF',
                             U'\u200B', U'\u2060', U'\uFEFF', U'\u3001', U'a'}) {
        EXPECT_FALSE(is_white_space(c)) << static_cast<unsigned>(c);
    }
}

TEST(WhiteSpaceTest, TrimsWhiteSpaceAtEitherEndOnly) {
    const struct {
        std::string_view text;
        std::string_view both;
        std::string_view leading;
        std::string_view trailing;
    } cases[] = {
        {"", "", "", ""},
        {" \t\n", "", "", ""},
        {"\u3000質問\u3000", "質問", "質問\u3000", "\u3000質問"},
        {"\u00A0a b\u2029", "a b", "a b\u2029", "\u00A0a b"},
        {"a", "a", "a", "a"},
        // Ill-formed bytes are kept, at either end.
        {" \xE3\x81 ", "\xE3\x81", "\xE3\x81 ", " \xE3\x81"},
        {"\xFF\u3000x\xC3", "\xFF\u3000x\xC3", "\xFF\u3000x\xC3", "\xFF\u3000x\xC3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text));
        EXPECT_EQ(trim_white_space(c.text), c.both);
        EXPECT_EQ(trim_leading_white_space(c.text), c.leading);
        EXPECT_EQ(trim_trailing_white_space(c.text), c.trailing);
        // Decoding turns ill-formed bytes into U+FFFD, so the result can only be compared with the
        // repaired form of the expected bytes. For " \xE3\x81 " both sides are a single U+FFFD,
        // which also shows that it is not trimmed as white space.
        const std::u32string chars = decode(c.text, IllFormed::MaximalSubpart);
        EXPECT_EQ(encode(trim_white_space(std::u32string_view(chars))),
                  repaired(c.both, IllFormed::MaximalSubpart));
    }
}

}  // namespace
}  // namespace razuvod::utf8
