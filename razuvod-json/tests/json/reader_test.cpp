/*
 * Pins what parse accepts, what it refuses and where it says the fault is. Accepted texts are
 * checked through the tree or its compact text; refused ones through the kind, message and
 * position of the ReadError. The options for duplicate members, root maps and nesting depth are
 * each tried against the strict defaults. Offsets count bytes from 0 while lines and columns count
 * from 1, so on the first line the column is the offset plus one.
 */
#include "json/reader.hpp"

#include <gtest/gtest.h>

#include <array>
#include <ostream>
#include <string>

#include "json/tree.hpp"

namespace razuvod::json {

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// TextPosition; inside the unnamed namespace below it would not be found, and failures would print
// less readable positions.
void PrintTo(const TextPosition& position, std::ostream* out) {
    *out << "offset " << position.offset << " (line " << position.line << " column "
         << position.column << ")";
}

namespace {

TEST(ReaderTest, ReadsADocument) {
    const auto tree =
        parse(R"( {"name": "会議", "n": [1, -2, 18446744073709551615, 2.5, true, null],
                               "nested": {"empty": {}, "list": []}} )");
    ASSERT_TRUE(tree.has_value()) << tree.error().to_string();
    EXPECT_EQ((*tree)["name"], "会議");
    const Tree& n = (*tree)["n"];
    EXPECT_TRUE(n[0].is_number_unsigned());
    EXPECT_EQ(n[1].get<std::int64_t>(), -2);
    // The largest unsigned 64-bit integer: it fits no signed integer, and a detour through double
    // would round it.
    EXPECT_EQ(n[2].get<std::uint64_t>(), 18446744073709551615u);
    EXPECT_EQ(n[3].get<double>(), 2.5);
    EXPECT_TRUE(n[4].get<bool>());
    EXPECT_TRUE(n[5].is_null());
    EXPECT_TRUE((*tree)["nested"]["empty"].is_object());
    EXPECT_TRUE((*tree)["nested"]["list"].is_array());
}

// The position is that of the opening quote of the second key: in `{"a":1,"a":2}` that is offset
// 7. Keys are named in decoded form, so `a\"b` in the text is reported as `a"b`.
TEST(ReaderTest, RefusesADuplicateMemberNamingItAndItsPosition) {
    const struct {
        std::string text;
        std::string key;
        std::size_t offset;
        std::size_t line;
        std::size_t column;
    } cases[] = {
        {R"({"a":1,"a":2})", "a", 7, 1, 8},
        {R"({"x":{"b":1,"c":2,"b":3}})", "b", 18, 1, 19},
        {"{\n  \"type\": 1,\n  \"type\": 2\n}", "type", 17, 3, 3},
        {R"({"a\"b":1, "a\"b":2})", "a\"b", 11, 1, 12},
        {R"({"\\":1,"\\":2})", "\\", 8, 1, 9},
        {R"([{"k":[{"d":0,"d":0}]}])", "d", 14, 1, 15},
    };
    for (const auto& c : cases) {
        const auto tree = parse(c.text);
        ASSERT_FALSE(tree.has_value()) << c.text;
        const ReadError& error = tree.error();
        EXPECT_EQ(error.kind, ReadErrorKind::DuplicateMember) << c.text;
        EXPECT_EQ(error.message, "duplicate field `" + c.key + "`") << c.text;
        ASSERT_TRUE(error.position.has_value()) << c.text;
        EXPECT_EQ(*error.position, (TextPosition{c.offset, c.line, c.column})) << c.text;
    }
}

TEST(ReaderTest, DuplicateMessageCarriesLineAndColumn) {
    const auto tree = parse("{\"a\":1,\n\"a\":2}");
    ASSERT_FALSE(tree.has_value());
    EXPECT_EQ(tree.error().to_string(), "duplicate field `a` at line 2 column 1");
}

// Repetition counts within one object; siblings in an array and objects nested in each other may
// reuse a key.
TEST(ReaderTest, SameKeyInDifferentObjectsIsNoDuplicate) {
    EXPECT_TRUE(parse(R"([{"a":1},{"a":2}])").has_value());
    EXPECT_TRUE(parse(R"({"a":{"a":{"a":1}}})").has_value());
}

TEST(ReaderTest, AcceptsDuplicatesWhenAskedAndKeepsTheLast) {
    const auto tree = parse(R"({"a":1,"a":{"b":2}})", {.reject_duplicate_members = false});
    ASSERT_TRUE(tree.has_value());
    // The later value replaces the earlier one outright, even where the two differ in type.
    EXPECT_EQ(to_compact_text(*tree), R"({"a":{"b":2}})");
}

TEST(ReaderTest, RootMapsKeepTheLaterOfARepeatedKey) {
    constexpr std::array<std::string_view, 1> MAPS = {"files"};
    const ReadOptions options{.root_maps = MAPS};
    const auto tree = parse(R"({"files":{"a":{"n":1},"b":2,"a":{"n":3}}})", options);
    ASSERT_TRUE(tree.has_value()) << tree.error().to_string();
    // The second `a` replaces the first as a whole. The two `n` members belong to different
    // objects and so are no duplicates.
    EXPECT_EQ(to_compact_text(*tree), R"({"files":{"a":{"n":3},"b":2}})");
    const struct {
        std::string_view text;
        std::string_view message;
    } refused[] = {
        // Inside a map's values, beside it, and in an object of that name below the root.
        {R"({"files":{"a":{"n":1,"n":2}}})", "duplicate field `n` at line 1 column 22"},
        {R"({"files":{},"files":{}})", "duplicate field `files` at line 1 column 13"},
        {R"({"x":{"files":{"a":1,"a":2}}})", "duplicate field `a` at line 1 column 22"},
        {R"([{"files":{"a":1,"a":2}}])", "duplicate field `a` at line 1 column 18"},
    };
    // The exemption covers just the direct members of a map that is itself a member of the root
    // object; everything else keeps the strict rule.
    for (const auto& c : refused) {
        const auto read = parse(c.text, options);
        ASSERT_FALSE(read.has_value()) << c.text;
        EXPECT_EQ(read.error().to_string(), c.message);
    }
}

// The offset is where reading could not go on, not where the faulty token began: `tru}` fails at
// the brace, offset 8, and the out-of-range `1e400` at its last digit, offset 5. Text that ends
// too early is placed one past its last byte, so `[1, 2` gives 5.
TEST(ReaderTest, ReportsSyntaxErrorsWhereTheReaderStopped) {
    const struct {
        std::string text;
        std::size_t offset;
        std::size_t line;
        std::size_t column;
    } cases[] = {
        {"[1,,2]", 3, 1, 4},       {"", 0, 1, 1},        {R"({"a" 1})", 5, 1, 6},
        {"[1, 2", 5, 1, 6},        {"[1]\n x", 5, 2, 2}, {"{\"a\":tru}", 8, 1, 9},
        {"\"bad \xFF\"", 5, 1, 6}, {"[1e400]", 5, 1, 6},
    };
    for (const auto& c : cases) {
        const auto tree = parse(c.text);
        ASSERT_FALSE(tree.has_value()) << c.text;
        const ReadError& error = tree.error();
        EXPECT_EQ(error.kind, ReadErrorKind::Syntax) << c.text;
        EXPECT_FALSE(error.message.empty()) << c.text;
        // The exception name that the JSON library puts into its own messages must not reach the
        // caller.
        EXPECT_EQ(error.message.find("json.exception"), std::string::npos) << error.message;
        ASSERT_TRUE(error.position.has_value()) << c.text;
        EXPECT_EQ(*error.position, (TextPosition{c.offset, c.line, c.column}))
            << c.text << ": " << error.message;
    }
}

TEST(ReaderTest, RefusesANulByteWhereItStands) {
    using namespace std::string_literals;
    // The `s` suffix keeps the bytes after the nul, which a plain literal would lose on conversion
    // to std::string. Where a digit follows, a space separates them, because `\01` would be a
    // single octal escape.
    const struct {
        std::string text;
        std::size_t offset;
        std::size_t line;
        std::size_t column;
    } cases[] = {
        {"123\0"s, 3, 1, 4},            // after a value
        {"[1]\0 {\"a\":1}"s, 3, 1, 4},  // text after it
        {"true\0false"s, 4, 1, 5},      //
        {"1\n\0"s, 2, 2, 1},            //
        {"\0"s, 0, 1, 1},               // before any value
        {" \0 1"s, 1, 1, 2},            //
        {"[1,\0 2]"s, 3, 1, 4},         // between tokens
        {"[1 \0]"s, 3, 1, 4},           //
        {"{\0}"s, 1, 1, 2},             // inside an object
        {"{\"a\"\0:1}"s, 4, 1, 5},      //
        {"{\"a\":\0 1}"s, 5, 1, 6},     //
        {"{\"a\":1\0}"s, 6, 1, 7},      //
        {"\"a\0\""s, 2, 1, 3},          // inside a string: an unescaped control character
    };
    for (const auto& c : cases) {
        const auto tree = parse(c.text);
        ASSERT_FALSE(tree.has_value()) << ::testing::PrintToString(c.text);
        const ReadError& error = tree.error();
        EXPECT_EQ(error.kind, ReadErrorKind::Syntax) << error.message;
        EXPECT_NE(error.message.find("<U+0000>"), std::string::npos) << error.message;
        // A nul must not pass for the end of the text: `true\0false` would then read as plain
        // `true`, and `[1 \0]` would be called incomplete.
        EXPECT_EQ(error.message.find("unexpected end of input"), std::string::npos)
            << error.message;
        ASSERT_TRUE(error.position.has_value()) << error.message;
        EXPECT_EQ(*error.position, (TextPosition{c.offset, c.line, c.column}))
            << ::testing::PrintToString(c.text) << ": " << error.message;
    }
}

// Arrays and objects both count as levels. With a limit of 3, `[[{"a":[1]}]]` fails at its fourth
// opening bracket, offset 7, while three nested arrays still pass.
TEST(ReaderTest, RefusesNestingDeeperThanTheLimit) {
    EXPECT_TRUE(parse("[[[1]]]", {.max_depth = 3}).has_value());

    const auto deep = parse("[[{\"a\":[1]}]]", {.max_depth = 3});
    ASSERT_FALSE(deep.has_value());
    EXPECT_EQ(deep.error().kind, ReadErrorKind::TooDeep);
    EXPECT_EQ(deep.error().position->offset, 7u);

    const std::string limit = std::string(128, '[') + std::string(128, ']');
    EXPECT_TRUE(parse(limit).has_value());
    const std::string beyond = std::string(100000, '[') + std::string(100000, ']');
    const auto refused = parse(beyond);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind, ReadErrorKind::TooDeep);
    // The default limit is 128 levels, so reading stops at the 129th bracket, offset 128, without
    // going through the rest.
    EXPECT_EQ(refused.error().position->offset, 128u);
}

}  // namespace
}  // namespace razuvod::json
