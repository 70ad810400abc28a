/*
 * Tests a checker that accepts a JSON text only if it is what the writer itself would give, and
 * Verbatim, which relies on that form. Probe and its parts get record and tagged forms, and thin
 * overloads route writing, reading and checking through those forms. Tests write a Probe,
 * optionally alter the text, then scan it or read it back. The scan must both succeed and reach
 * the end of the text.
 */
#include "json/written_form.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "json/read_text.hpp"
#include "json/record_form.hpp"
#include "json/tagged_form.hpp"
#include "json/verbatim_form.hpp"

namespace razuvod::json::written_probe {

struct Span {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    bool operator==(const Span&) const = default;
};

struct Whole {
    bool operator==(const Whole&) const = default;
};

// Inheriting the constructors lets a Span or Whole convert directly to a Place. A default Place
// holds an empty Span, the first alternative.
struct Place : std::variant<Span, Whole> {
    using variant::variant;
};

// A field of every kind the check takes, one left out when absent.
struct Probe {
    std::string text{};
    std::uint32_t count = 0;
    std::int64_t delta = 0;
    float score = 0;
    bool flag = false;
    std::optional<std::string> note{};
    std::optional<std::string> hint{};
    std::vector<std::int64_t> ids{};
    Place place{};
    bool operator==(const Probe&) const = default;
};

// The JSON name is given apart from the member, so end appears as end_at in the text.
constexpr auto SPAN_FORM = record_form<Span>({.name = "Span"}, field("start", &Span::start),
                                             field("end_at", &Span::end));
constexpr auto WHOLE_FORM = record_form<Whole>({.name = "Whole"});
constexpr auto PLACE_FORM = tagged_form<Place>({.name = "Place"}, SPAN_FORM, WHOLE_FORM);
// Field order here is the order in the written text, and also the order of values in the array
// form that the Verbatim test reads. An absent note is written as null, while an absent hint
// leaves no trace, so a text holding "hint":null is not the writer's.
constexpr auto PROBE_FORM = record_form<Probe>(
    {.name = "Probe"}, field("text", &Probe::text), field("count", &Probe::count),
    field("delta", &Probe::delta), field("score", &Probe::score),
    field("flag", &Probe::flag), field("note", &Probe::note),
    field("hint", &Probe::hint, {}, {.omitted_when_absent = true}), field("ids", &Probe::ids),
    field("place", &Probe::place));

// These overloads stand in the same namespace as Place and Probe, outside the unnamed one, so
// argument-dependent lookup can find them from other namespaces. The As parameter only selects the
// type, since overloads can't differ by return type alone.
void write_json(Writer& writer, const Place& value) {
    write_tagged<PLACE_FORM>(writer, value);
}
ReadResult<Place> read_json(const Tree& value, As<Place>) {
    return read_tagged<PLACE_FORM>(value);
}
bool check_written_text(WrittenScan& scan, As<Place>) {
    return check_written_tagged<PLACE_FORM>(scan);
}
void write_json(Writer& writer, const Probe& value) {
    write_record<PROBE_FORM>(writer, value);
}
ReadResult<Probe> read_json(const Tree& value, As<Probe>) {
    return read_record<PROBE_FORM>(value);
}
bool check_written_text(WrittenScan& scan, As<Probe>) {
    return check_written_record<PROBE_FORM>(scan);
}

namespace {

std::string written(const Probe& probe) {
    std::string text;
    Writer writer(text);
    write_json(writer, probe);
    return text;
}

// A successful check may stop before the end of the text, so the position is compared as well;
// without that, base plus a trailing blank would pass. The depth argument is the nesting the scan
// may still enter.
bool is_written(std::string_view text, std::size_t depth = 128) {
    WrittenScan scan{text.data(), text.data() + text.size(), depth};
    return check_written_value<Probe>(scan) && scan.at == scan.end;
}

// `text` with the first `from` replaced by `to`.
std::string with(std::string text, std::string_view from, std::string_view to) {
    const auto at = text.find(from);
    // Reports a pattern that is missing from the base text, since such a case would not test the
    // change it names.
    EXPECT_NE(at, std::string::npos) << from;
    return text.replace(at, from.size(), to);
}

TEST(WrittenFormTest, TheWritersTextOfEveryValueIsTaken) {
    // The values sit at the edges of their types. 9007199254740993 is 2^53 + 1, which a double
    // can't hold, so ids must not pass through one, and 1e20f brings in a number with an exponent.
    const Probe probes[] = {
        {},
        {.text = "議事録 \"a\\b\"/\n\r\t\b\f\x01\x1F\x7F é \U0001F600",
         .count = std::numeric_limits<std::uint32_t>::max(),
         .delta = std::numeric_limits<std::int64_t>::min(),
         .score = 0.1f,
         .flag = true,
         .note = "n",
         .hint = "h",
         .ids = {-1, 0, 9007199254740993},
         .place = Span{.start = 1, .end = 18446744073709551615u}},
        {.score = -0.0f, .place = Whole{}},
        {.score = 1e20f},
        {.delta = 7, .score = 1.17549435e-38f},
    };
    for (const Probe& probe : probes) {
        const std::string text = written(probe);
        EXPECT_TRUE(is_written(text)) << text;
        // A text the check takes reads back to the value.
        EXPECT_EQ(*read_text<Probe>(text), probe) << text;
    }
}

TEST(WrittenFormTest, AnyOtherTextIsRefused) {
    // The base text is
    // {"text":"aé","count":10,"delta":0,"score":0.5,"flag":false,"note":null,"ids":[1,2],"place":{"type":"whole"}}.
    // Each case below makes one change to it, so a refusal can be traced to that change.
    const std::string base = written({.text = "aé", .count = 10, .score = 0.5f, .ids = {1, 2}, .place = Whole{}});
    ASSERT_TRUE(is_written(base));
    const std::string cases[] = {
        // Forms the reader takes that the writer does not give.
        " " + base,
        with(base, R"("count":10)", R"("count" : 10)"),
        with(base, R"("count":10,"delta":0)", R"("delta":0,"count":10)"),
        with(base, R"("count":10)", R"("count":10,"extra":1)"),
        with(base, R"("aé")", R"("a\u00e9")"),
        with(base, R"("aé")", R"("a\/")"),
        with(base, R"("aé")", R"("a\u000a")"),
        with(base, R"("aé")", R"("a\u001F")"),
        with(base, R"("count":10)", R"("count":1e1)"),
        with(base, R"("delta":0)", R"("delta":-0)"),
        with(base, R"("score":0.5)", R"("score":0.50)"),
        with(base, R"("score":0.5)", R"("score":5e-1)"),
        with(base, R"("score":0.5)", R"("score":0.5e0)"),
        with(base, R"("note":null,)", ""),
        with(base, R"("ids":[1,2])", R"("ids":[1, 2])"),
        with(base, R"("type":"whole")", R"("type":"whole","x":1)"),
        // Text no reader takes.
        with(base, R"("count":10)", R"("count":010)"),
        with(base, R"("count":10)", R"("count":-10)"),
        with(base, R"("count":10)", R"("count":4294967296)"),
        with(base, R"("delta":0)", R"("delta":99999999999999999999)"),
        with(base, R"("score":0.5)", R"("score":1e39)"),
        with(base, R"("score":0.5)", R"("score":null)"),
        with(base, R"("aé")", "\"a\x01\""),
        with(base, R"("aé")", "\"a\xC3\""),
        with(base, R"("aé")", "\"a\xED\xA0\x80\""),
        with(base, R"("aé")", R"("a\x")"),
        with(base, R"("ids":[1,2])", R"("ids":[1,2,])"),
        with(base, R"("note":null)", R"("note":nul)"),
        with(base, R"("ids")", R"("hint":null,"ids")"),
        with(base, R"("type":"whole")", R"("type":"hole")"),
        base + " ",
        base.substr(0, base.size() - 1),
    };
    for (const std::string& text : cases) {
        EXPECT_FALSE(is_written(text)) << text;
    }
}

TEST(WrittenFormTest, NestingIsLimitedAsTheReaderLimitsIt) {
    // The record holds a list and a variant one level deeper.
    const std::string text = written({});
    // The outer object uses one level, and ids and place each use a second one side by side, so
    // two levels are enough and one is not.
    EXPECT_TRUE(is_written(text, 2));
    EXPECT_FALSE(is_written(text, 1));
}

TEST(VerbatimTest, WrittenTextIsKeptAndAnyOtherFormBecomesTheWritersText) {
    const Probe probe{.text = "a", .count = 3, .hint = "h", .place = Span{.start = 1, .end = 2}};
    const std::string text = written(probe);
    const struct {
        std::string stored;
        bool reads;
    } cases[] = {
        {text, true},
        {" " + with(text, R"("count":3)", R"("count" : 3)") + "\n", true},
        {with(text, R"("a")", R"("\u0061")"), true},
        {R"(["a",3,0,0,false,null,"h",[],["span",1,2]])", true},
        {with(text, R"("count":3)", R"("count":-3)"), false},
        {text + ",", false},
    };
    for (const auto& c : cases) {
        Verbatim<Probe> kept;
        ASSERT_EQ(read_text_into(c.stored, kept), c.reads) << c.stored;
        if (c.reads) {
            // Whatever form was stored, text() gives the writer's form, so equal values end up
            // with equal text here.
            EXPECT_EQ(kept.text(), text) << c.stored;
            EXPECT_EQ(kept.value(), probe) << c.stored;
        }
    }
    EXPECT_EQ(Verbatim<Probe>::of(probe).text(), text);

    // Written as it stands, where a value of its type would be.
    std::string list;
    // The kept text goes through the same Writer as other values, so the comma between the two
    // elements still comes from the array.
    Writer writer(list);
    writer.begin_array();
    write_json(writer, Verbatim<Probe>::of(probe));
    write_json(writer, Verbatim<Probe>::of({}));
    writer.end_array();
    EXPECT_EQ(list, "[" + text + "," + written({}) + "]");
}

}  // namespace
}  // namespace razuvod::json::written_probe
