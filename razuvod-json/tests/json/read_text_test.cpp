/*
 * Checks that JSON text can be read straight into records and lists, and that errors keep their
 * place in the text. The LocatedTree tests parse a text and ask for the offset of single values.
 * The ReadText tests read whole values and compare either the result or the message, line and
 * column of the error. Both records get their form and read_json overload first, since the reads
 * further down are built on them.
 */
#include "json/read_text.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/record_form.hpp"
#include "json/tree.hpp"

namespace razuvod::json::probe_text {

// A test-only record with a nested record, read from text.
struct Inner {
    std::uint32_t count = 0;

    // Outer's defaulted comparison goes through this one for its optional member, and the tests
    // compare whole Outer values.
    bool operator==(const Inner&) const = default;
};

struct Outer {
    std::string name{};
    std::optional<Inner> inner{};
    std::vector<std::string> tags{};

    bool operator==(const Outer&) const = default;
};

constexpr auto INNER_FORM = record_form<Inner>({.name = "Inner"}, field("count", &Inner::count));
constexpr auto OUTER_FORM =
    record_form<Outer>({.name = "Outer"}, field("name", &Outer::name),
                       field("inner", &Outer::inner), field("tags", &Outer::tags));

ReadResult<Inner> read_json(const Tree& value, As<Inner>) {
    return read_record<INNER_FORM>(value);
}
ReadResult<Outer> read_json(const Tree& value, As<Outer>) {
    return read_record<OUTER_FORM>(value);
}

namespace {

// The offset at which `located` says `value` starts.
std::optional<std::size_t> offset_of(const LocatedTree& located, const Tree& value) {
    // The lookup goes by the address of the value, so callers must pass a reference into the tree
    // itself; a copy would not be found.
    ReadError error;
    error.value = &value;
    located.locate(error);
    if (!error.position) {
        return std::nullopt;
    }
    return error.position->offset;
}

TEST(LocatedTreeTest, KnowsWhereEveryValueStarts) {
    // Enough elements that the arrays move their earlier elements as they grow.
    std::string text = "\xEF\xBB\xBF [ ";
    std::vector<std::size_t> starts;
    for (int i = 0; i < 40; ++i) {
        if (i != 0) {
            text += i % 2 == 0 ? ",\n" : " , ";
        }
        starts.push_back(text.size());
        switch (i % 5) {
            case 0:
                text += std::to_string(i * 1000);
                break;
            case 1:
                text += "\"s\\\"" + std::to_string(i) + "\"";
                break;
            case 2:
                text += "[true,  null, -2.5e1]";
                break;
            case 3:
                text += "{\"a\" : [1,[2]], \"b\":{}}";
                break;
            default:
                text += "false";
        }
    }
    text += " ]";
    const auto located = parse_located(text);
    ASSERT_TRUE(located.has_value()) << located.error().to_string();
    const Tree& root = located->root();
    // Three bytes of byte order mark and one space come before the bracket: offsets count bytes of
    // the whole text, mark included.
    EXPECT_EQ(offset_of(*located, root), 4u);
    ASSERT_EQ(root.size(), starts.size());
    for (std::size_t i = 0; i < starts.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(offset_of(*located, root[i]), starts[i]);
        // Inner offsets are counted from the start of the element: in `[true,  null, -2.5e1]` the
        // two spaces put `null` at 8 and the number at 14.
        if (i % 5 == 2) {
            EXPECT_EQ(offset_of(*located, root[i][0]), starts[i] + 1);
            EXPECT_EQ(offset_of(*located, root[i][1]), starts[i] + 8);
            EXPECT_EQ(offset_of(*located, root[i][2]), starts[i] + 14);
        }
        if (i % 5 == 3) {
            EXPECT_EQ(offset_of(*located, root[i]["a"]), starts[i] + 7);
            EXPECT_EQ(offset_of(*located, root[i]["a"][1][0]), starts[i] + 11);
            EXPECT_EQ(offset_of(*located, root[i]["b"]), starts[i] + 20);
        }
    }
    // A value of another tree has no place in this text.
    const Tree other = 1;
    // An equal 1 does occur in the text, inside `[1,[2]]`, so a lookup by content would wrongly
    // report a place.
    EXPECT_EQ(offset_of(*located, other), std::nullopt);
}

TEST(LocatedTreeTest, KnowsWhereAScalarRootStarts) {
    for (const std::string_view text : {"12", " \n\"a\"", "null "}) {
        const auto located = parse_located(text);
        ASSERT_TRUE(located.has_value());
        EXPECT_EQ(offset_of(*located, located->root()), text.find_first_not_of(" \n"));
    }
}

// Lines and columns count from 1. A wrong value is placed at the value itself, a missing field at
// the object that lacks it, a duplicate at the second key, and cut-off text one past its last
// byte: ten bytes give column 11.
TEST(ReadTextTest, PlacesRecordErrorsAtTheValueTheyConcern) {
    const struct {
        std::string_view text;
        std::string_view message;
        std::size_t line;
        std::size_t column;
    } cases[] = {
        {"{\"name\": \"a\",\n \"inner\": {\"count\": -1}}",
         "invalid value: integer `-1`, expected u32", 2, 21},
        {"{\"name\": \"a\",\n \"inner\": {}}", "missing field `count`", 2, 11},
        {"{\"name\": \"a\", \"tags\": [\"x\", 3]}", "invalid type: integer `3`, expected a string",
         1, 29},
        {"\n\n  [\"a\"]", "invalid length 1, expected struct Outer with 3 elements", 3, 3},
        {"{\"name\": \"a\", \"name\": \"b\"}", "duplicate field `name`", 1, 15},
        {"{\"name\": 1",
         "syntax error while parsing object - unexpected end of input; expected '}'", 1, 11},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text));
        const ReadResult<Outer> read = read_text<Outer>(c.text);
        ASSERT_FALSE(read.has_value());
        EXPECT_EQ(read.error().message, c.message);
        ASSERT_TRUE(read.error().position.has_value());
        EXPECT_EQ(read.error().position->line, c.line);
        EXPECT_EQ(read.error().position->column, c.column);
        // read_text does not hand out the tree it read from, so the error must not keep a pointer
        // into it.
        EXPECT_EQ(read.error().value, nullptr);
    }
    const ReadResult<Outer> read =
        read_text<Outer>(R"({"tags":["x"],"name":"n","inner":{"count":2}})");
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(*read, (Outer{"n", Inner{2}, {"x"}}));
}

// The two routes must agree on whether a text can be read. `into` is compared on success alone;
// what it holds after a failure is not pinned here.
TEST(ReadTextTest, ReadingIntoAValueGivesWhatReadTextGives) {
    // Lists read from the text, with fallbacks to the tree, and errors.
    const std::string_view lists[] = {
        R"(["a","b"])", R"( [ "a" , "\u00e9" ] )", "[]", R"(["a")", R"([1])", "not a list", "",
    };
    for (const std::string_view text : lists) {
        SCOPED_TRACE(std::string(text));
        // Starts out filled, so that elements surviving from before would show, most clearly for
        // `[]`.
        std::vector<std::string> into{"left", "over"};
        const ReadResult<std::vector<std::string>> read = read_text<std::vector<std::string>>(text);
        ASSERT_EQ(read_text_into(text, into), read.has_value());
        if (read) {
            EXPECT_EQ(into, *read);
        }
    }
    // Numbers the text route leaves to the tree.
    for (const std::string_view text : {"[1,2]", "[1.0]", "[-0]", "[4294967296]", "[1e2]"}) {
        // 4294967296 is one more than 32 unsigned bits can hold. No outcome is spelled out for
        // these texts, just that both routes give the same one.
        SCOPED_TRACE(std::string(text));
        std::vector<std::uint32_t> into{7};
        const ReadResult<std::vector<std::uint32_t>> read =
            read_text<std::vector<std::uint32_t>>(text);
        ASSERT_EQ(read_text_into(text, into), read.has_value());
        if (read) {
            EXPECT_EQ(into, *read);
        }
    }
    // A record only the tree reads.
    Outer into{"old", Inner{9}, {"old"}};
    ASSERT_TRUE(read_text_into(R"({"name":"n","tags":["x"]})", into));
    // The text has no `inner`, so the old Inner{9} must be cleared and not kept.
    EXPECT_EQ(into, (Outer{"n", std::nullopt, {"x"}}));
    // `tags` is neither optional nor defaulted, so a text without it is refused.
    EXPECT_FALSE(read_text_into(R"({"name":"n"})", into));
}

}  // namespace
}  // namespace razuvod::json::probe_text
