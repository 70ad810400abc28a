/*
 * Compares two ways of reading a record from JSON: straight from the text through a TextCursor,
 * and through a parsed Tree. Both are driven by the same constexpr forms, so one declaration of
 * the fields serves the two routes. Cases edit the BASE text with `with`, and `expect_agrees`
 * reads the result both ways. The text route may give no answer, which leaves the text to the
 * tree, but an answer it does give has to equal the tree's.
 */
#include "json/text_readers.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "json/read_text.hpp"
#include "json/record_form.hpp"
#include "json/tagged_form.hpp"
#include "json/tree.hpp"

namespace razuvod::json::probe_direct {

// `count` has no default in its form, so `{}` is not accepted as an Inner although the member
// starts at 0.
struct Inner {
    std::uint32_t count = 0;
    bool operator==(const Inner&) const = default;
};

struct Span {
    std::size_t start = 0;
    std::size_t end = 0;
    bool operator==(const Span&) const = default;
};

struct Whole {
    bool operator==(const Whole&) const = default;
};

// A class of its own rather than an alias, so that it can have its own overloads below. Comparison
// goes to std::variant's operator through the base, which is why Span and Whole need `operator==`.
struct Place : std::variant<Span, Whole> {
    using variant::variant;
};

// A record with a field of every kind the text route reads, one it leaves to a tree of its own
// (the map) and a defaulted one.
struct Probe {
    std::string text{};
    std::uint64_t rank = 0;
    std::int64_t delta = 0;
    std::uint8_t small = 0;
    std::int32_t middle = 0;
    float score = 0;
    bool flag = false;
    std::optional<std::string> note{};
    std::vector<std::int64_t> ids{};
    std::optional<Inner> inner{};
    Place place{};
    std::map<std::string, std::int64_t> counts{};
    // BASE leaves `level` out, so a text without it has to keep this 7; a route that zeroed the
    // field would differ from one that kept it.
    std::uint32_t level = 7;
    bool operator==(const Probe&) const = default;
};

// The forms are constexpr because the readers below take them as template arguments. SPAN_FORM and
// WHOLE_FORM have to come before PLACE_FORM, which is built from them.
constexpr auto INNER_FORM = record_form<Inner>({.name = "Inner"}, field("count", &Inner::count));
constexpr auto SPAN_FORM = record_form<Span>({.name = "Span"}, field("start", &Span::start),
                                             field("end", &Span::end, {}, SIZE_FIELD));
constexpr auto WHOLE_FORM = record_form<Whole>({.name = "Whole"});
constexpr auto PLACE_FORM = tagged_form<Place>({.name = "Place"}, SPAN_FORM, WHOLE_FORM);
constexpr auto PROBE_FORM = record_form<Probe>(
    {.name = "Probe"}, field("text", &Probe::text), field("rank", &Probe::rank),
    field("delta", &Probe::delta), field("small", &Probe::small), field("middle", &Probe::middle),
    field("score", &Probe::score), field("flag", &Probe::flag), field("note", &Probe::note),
    field("ids", &Probe::ids), field("inner", &Probe::inner), field("place", &Probe::place),
    field("counts", &Probe::counts, {}, {.defaulted = true}),
    field("level", &Probe::level, {}, {.defaulted = true}));

// Inner, Place and Probe each get a pair of overloads from one form: this one returns a result
// made from a tree, while `read_json_text` fills `out` from the cursor and reports by its bool
// whether it could. The `As` argument carries the type, since functions cannot be overloaded on
// their return type.
ReadResult<Inner> read_json(const Tree& value, As<Inner>) {
    return read_record<INNER_FORM>(value);
}
bool read_json_text(TextCursor& cursor, Inner& out) {
    return read_record_text<INNER_FORM>(cursor, out);
}
ReadResult<Place> read_json(const Tree& value, As<Place>) {
    return read_tagged<PLACE_FORM>(value);
}
bool read_json_text(TextCursor& cursor, Place& out) {
    return read_tagged_text<PLACE_FORM>(cursor, out);
}
ReadResult<Probe> read_json(const Tree& value, As<Probe>) {
    return read_record<PROBE_FORM>(value);
}
bool read_json_text(TextCursor& cursor, Probe& out) {
    return read_record_text<PROBE_FORM>(cursor, out);
}

namespace {

// Written without spaces, because `with` looks for exact pieces such as `"rank":1`. The fields
// `counts` and `level` are absent, so cases that need them put them in after `flag`.
constexpr std::string_view BASE =
    R"({"text":"a","rank":1,"delta":-2,"small":3,"middle":-4,"score":0.5,"flag":true,)"
    R"("note":null,"ids":[1,2],"inner":{"count":1},"place":{"type":"span","start":0,"end":5}})";

// BASE with the first `from` replaced by `to`.
std::string with(std::string_view from, std::string_view to) {
    std::string text(BASE);
    const auto at = text.find(from);
    // A piece that BASE lacks is a mistake in the case itself: this check names it, and `replace`
    // then throws std::out_of_range because npos lies past the end.
    EXPECT_NE(at, std::string::npos) << from;
    return text.replace(at, from.size(), to);
}

// What the tree gives for `text`, parsed with `max_depth`.
std::optional<Probe> through_tree(std::string_view text, std::size_t max_depth = 128) {
    auto tree = parse(text, ReadOptions{.max_depth = max_depth});
    if (!tree) {
        return std::nullopt;
    }
    auto probe = read_value<Probe>(*tree);
    return probe ? std::optional<Probe>(std::move(*probe)) : std::nullopt;
}

// The text route never answers for a text the tree refuses, and where it answers it gives the
// tree's value; `direct` says the route is expected to answer.
void expect_agrees(const std::string& text, bool direct) {
    const std::optional<Probe> from_text = read_from_text<Probe>(text, 128);
    const std::optional<Probe> from_tree = through_tree(text);
    EXPECT_EQ(from_text.has_value(), direct) << text;
    if (from_text) {
        // Guards the dereference below. When the text route gives nothing, the tree's result goes
        // unchecked, so a text that the tree does read passes with `direct` false.
        ASSERT_TRUE(from_tree.has_value()) << text;
        EXPECT_EQ(*from_text, *from_tree) << text;
    }
}

TEST(TextReadersTest, TheWrittenShapeReadsAsTheTreeReadsIt) {
    // Includes the outermost values that fit, such as 255 for `small` and 18446744073709551615 for
    // `rank`. `-0` is taken for the signed `delta`, while the next test leaves it to the tree for
    // the unsigned `rank`.
    const std::string cases[] = {
        std::string(BASE),
        " \n{ \"text\" : \"a\" ,\t\"rank\":1,\"delta\":-2,\"small\":3,\"middle\":-4,\"score\":0.5,"
        "\"flag\":false,\"ids\":[ ],\"inner\":null,\"place\":{\"type\":\"whole\"} }\r\n",
        with(R"("a")", R"("a\n\"\\\/\b\f\r\t\u00e9\u0000\ud83d\ude00")"),
        with(R"("a")", "\"議事録 \xF0\x9F\x98\x80\""),
        with(R"("text")", R"("te\u0078t")"),
        with(R"("rank":1,"delta":-2)", R"("delta":-2,"rank":1)"),
        with(R"("rank":1)", R"("rank" : 1)"),
        with(R"("rank":1)", R"("rank":18446744073709551615)"),
        with(R"("delta":-2)", R"("delta":-9223372036854775808)"),
        with(R"("delta":-2)", R"("delta":-0)"),
        with(R"("small":3)", R"("small":255)"),
        with(R"("middle":-4)", R"("middle":-2147483648)"),
        with(R"("score":0.5)", R"("score":1)"),
        with(R"("score":0.5)", R"("score":-1.25E-3)"),
        with(R"("score":0.5)", R"("score":0.1)"),
        with(R"("score":0.5)", R"("score":1e39)"),
        with(R"("score":0.5)", R"("score":18446744073709551616)"),
        with(R"("note":null)", R"("note":"n")"),
        with(R"("note":null,)", ""),
        with(R"("ids":[1,2])", R"("ids":[-1, 0 ,9007199254740993])"),
        with(R"("inner":{"count":1})", R"("inner":{})"),
        with(R"("type":"span","start":0,"end":5)", R"("type":"whole")"),
        with(R"("type":"span")", R"("\u0074ype":"sp\u0061n")"),
        with(R"("type":"span")", R"( "type" : "span" )"),
        with(R"("flag":true,)", R"("flag":true,"counts":{"b":2,"a":1},"level":3,)"),
    };
    for (const std::string& text : cases) {
        // An inner record without its count is the tree's to refuse.
        expect_agrees(text, text.find(R"("inner":{})") == std::string::npos);
    }
}

TEST(TextReadersTest, AnythingElseIsLeftToTheTree) {
    // Some limits are crossed by just one here: 256 for `small`, 2147483648 for `middle`. The NUL
    // case needs a std::string of length 1, because a C literal would end at the NUL.
    const std::string cases[] = {
        // Values the tree refuses for their field.
        with(R"("rank":1)", R"("rank":-1)"),
        with(R"("rank":1)", R"("rank":-0)"),
        with(R"("rank":1)", R"("rank":1.0)"),
        with(R"("rank":1)", R"("rank":1e2)"),
        with(R"("rank":1)", R"("rank":18446744073709551616)"),
        with(R"("delta":-2)", R"("delta":9223372036854775808)"),
        with(R"("delta":-2)", R"("delta":-9223372036854775809)"),
        with(R"("delta":-2)", R"("delta":99999999999999999999)"),
        with(R"("delta":-2)", R"("delta":-)"),
        with(R"("delta":-2)", R"("delta":-01)"),
        with(R"("small":3)", R"("small":256)"),
        with(R"("middle":-4)", R"("middle":2147483648)"),
        with(R"("text":"a")", R"("text":null)"),
        with(R"("text":"a",)", ""),
        with(R"("flag":true)", R"("flag":1)"),
        with(R"("place":{"type":"span","start":0,"end":5})", R"("place":{"type":"spot"})"),
        // Text the tree refuses.
        with(R"("a")", R"("\ud800")"),
        with(R"("a")", R"("\udc00")"),
        with(R"("a")", R"("\ud800\u0041")"),
        with(R"("a")", R"("\x")"),
        with(R"("a")", "\"\xC0\xAF\""),
        with(R"("a")", "\"\xED\xA0\x80\""),
        with(R"("a")", "\"\xE8\xAD\""),
        with(R"("a")", "\"\x01\""),
        with(R"("rank":1)", R"("rank":01)"),
        with(R"("rank":1)", R"("rank":+1)"),
        with(R"("score":0.5)", R"("score":.5)"),
        with(R"("score":0.5)", R"("score":1.)"),
        with(R"("score":0.5)", R"("score":1e)"),
        with(R"("score":0.5)", R"("score":-)"),
        with(R"("flag":true)", R"("flag":tru)"),
        with(R"("text":"a")", R"("text":"a","text":"b")"),
        with(R"("rank")", R"("ranK")"),
        with(R"("rank":1)", R"("rank"1)"),
        with(R"("flag":true,)", R"("flag":true,"counts":{"a":1,"a":2},)"),
        with(R"("ids":[1,2])", R"("ids":[1,2,])"),
        std::string(BASE) + ",",
        std::string(BASE) + " x",
        std::string(BASE) + std::string(1, '\0'),
        // Text the tree reads, in forms the text route does not take.
        "\xEF\xBB\xBF" + std::string(BASE),
        with(R"("flag":true,)", R"("flag":true,"extra":{"x":[1]},)"),
        with(R"("type":"span","start":0)", R"("start":0,"type":"span")"),
        with(R"("inner":{"count":1})", R"("inner":[1])"),
    };
    for (const std::string& text : cases) {
        expect_agrees(text, false);
    }
}

TEST(TextReadersTest, AStringReadsAsTheTreeReadsItWhereverAnyCharacterStands) {
    // Characters of every length and kind, escapes, and bytes the tree refuses.
    const std::string_view pieces[] = {
        "a",
        "\\n",
        "\\u00e9",
        "\xC3\xA9",
        "\xE8\xAD\xB0",
        "\xE0\xA4\x85",
        "\xED\x9F\xBF",
        "\xEF\xBF\xBD",
        "\xF0\x9F\x98\x80",
        "\x01",
        "\x7F",
        "\xE8\xAD",
        "\xED\xA0\x80",
        "\xC0\xAF",
        "\x80",
    };
    for (const std::string_view piece : pieces) {
        // Moves the piece through offsets 0 to 9 of the string, with 0 to 2 characters after it.
        // That makes 15 * 10 * 3 = 450 texts, among them a cut-off sequence such as E8 AD both
        // right before the closing quote and before a `y`.
        for (std::size_t before = 0; before < 10; ++before) {
            for (std::size_t after = 0; after < 3; ++after) {
                const std::string value = "\"" + std::string(before, 'x') + std::string(piece) +
                                          std::string(after, 'y') + "\"";
                const std::string text = with(R"("a")", value);
                // The tree sets the expectation here, which is stricter than above: the text route
                // must answer whenever the tree can read the string, as well as give nothing when
                // it can't.
                expect_agrees(text, through_tree(text).has_value());
            }
        }
    }
}

TEST(TextReadersTest, NestingIsLimitedAsTheTreeLimitsIt) {
    // The object holds lists, records and a map one level deeper.
    const std::string text = with(R"("flag":true,)", R"("flag":true,"counts":{"a":1},)");
    // The outer object counts as level 1 and the lists and objects in it, such as `ids` or
    // `inner`, as level 2, so a limit of 2 is just enough and 1 is too little for both routes.
    EXPECT_TRUE(read_from_text<Probe>(text, 2).has_value());
    EXPECT_TRUE(through_tree(text, 2).has_value());
    EXPECT_FALSE(read_from_text<Probe>(text, 1).has_value());
    EXPECT_FALSE(through_tree(text, 1).has_value());
}

TEST(TextReadersTest, ReadTextStillPlacesTheErrorsOfTextTheRouteLeaves) {
    // The Probe stands inside a list, so the offset has to count from the start of the whole text,
    // not of the record. Here `-1` starts at offset 20: the `[` is at 0, the `{` at 1 and `"rank"`
    // at 13.
    const std::string text = "[" + with(R"("rank":1)", R"("rank":-1)") + "]";
    const auto read = read_text<std::vector<Probe>>(text);
    ASSERT_FALSE(read.has_value());
    ASSERT_TRUE(read.error().position.has_value());
    EXPECT_EQ(read.error().position->offset, text.find("-1"));
}

}  // namespace
}  // namespace razuvod::json::probe_direct
