/*
 * Exercises record_form, which describes a record once and drives its JSON writing, reading, debug
 * text and type definition. Each probe type gets a form and thin functions that pass that form to
 * the library, and a nested member is handled through the functions of its own type. Probe mixes
 * the kinds of member, Point refuses the array form, and Tail ends in fields that may be missing.
 * Most reading tests write the value back as text, so one expected string checks both directions.
 */
#include "json/record_form.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/reader.hpp"
#include "json/tree.hpp"

namespace razuvod::json::probe {

// A test-only enumeration with the functions of json/json_form.hpp, as a record member.
enum class Mood : std::uint8_t { Calm, Loud };

void write_json(Writer& writer, Mood mood) {
    writer.string(mood == Mood::Calm ? "calm" : "loud");
}

// A value that is no string equals neither name, so wrong types and unknown names end in the same
// error, such as `invalid type: string "sad", expected enum Mood`.
ReadResult<Mood> read_json(const Tree& value, As<Mood>) {
    if (value == "calm" || value == "loud") {
        return value == "calm" ? Mood::Calm : Mood::Loud;
    }
    return std::unexpected(invalid_type(describe_value(value), "enum Mood"));
}

void write_debug(std::string& out, Mood mood) {
    out += mood == Mood::Calm ? "Calm" : "Loud";
}

// Gives a reference without registering anything in the catalogue, which is why `probe::Mood` is
// missing from the identities expected further down.
TypeDescription type_definition(TypeCatalogue& /*catalogue*/, As<Mood>) {
    return TypeDescription::reference("probe::Mood");
}

// A nested record with a debug form.
struct Point {
    std::uint32_t x = 0;
    float weight = 0.0f;
    std::string label{};
    Mood mood = Mood::Calm;

    // Defined after POINT_FORM, because the body needs the form and the form needs the complete
    // type for its member pointers.
    static TypeDescription type_definition(TypeCatalogue& catalogue);
};

// With the array form refused, `[1,0.5,"p","calm"]` is an invalid type for a Point even though
// each element would fit its field.
constexpr auto POINT_FORM = record_form<Point>(
    {.name = "Point", .module_path = "probe", .docs = " A point", .array_form = ArrayForm::Refused},
    field("x", &Point::x, " across"), field("weight", &Point::weight),
    field("label", &Point::label), field("mood", &Point::mood));

void write_json(Writer& writer, const Point& point) {
    write_record<POINT_FORM>(writer, point);
}

// Reading Probe's `origin` ends up here, so a fault inside it is reported in Point's terms, for
// example "missing field `weight`".
ReadResult<Point> read_json(const Tree& value, As<Point>) {
    return read_record<POINT_FORM>(value);
}

void write_debug(std::string& out, const Point& point) {
    write_record_debug<POINT_FORM>(out, point);
}

TypeDescription Point::type_definition(TypeCatalogue& catalogue) {
    return record_type_definition<POINT_FORM>(catalogue);
}

// A record with a member of each kind the form knows.
struct Probe {
    std::int64_t id = 0;
    std::optional<float> level{};
    std::vector<std::string> tags{};
    Mood mood = Mood::Calm;
    std::size_t waiting_count = 0;
    Point origin{};
    bool is_on = false;

    static TypeDescription type_definition(TypeCatalogue& catalogue);
};

// Without a key of its own a field is written in camel case, `waiting_count` as `waitingCount`;
// `mood` overrides that with `feeling`. The name `ProbeV1` identifies the type in the catalogue,
// whereas `Probe` is what error messages call it. std::size_t is just an alias of an unsigned
// integer type, so Usize has to be declared by hand.
constexpr auto PROBE_FORM = record_form<Probe>(
    {.name = "ProbeV1", .module_path = "probe", .docs = " A probe", .serialised_name = "Probe"},
    field("id", &Probe::id, " the id"), field("level", &Probe::level),
    field("tags", &Probe::tags, " tags", {.defaulted = true}),
    field("mood", &Probe::mood, "", {.key = "feeling"}),
    field("waiting_count", &Probe::waiting_count, "", {.type = &primitive_type<Primitive::Usize>}),
    field("origin", &Probe::origin), field("is_on", &Probe::is_on));

void write_json(Writer& writer, const Probe& probe) {
    write_record<PROBE_FORM>(writer, probe);
}

ReadResult<Probe> read_json(const Tree& value, As<Probe>) {
    return read_record<PROBE_FORM>(value);
}

TypeDescription Probe::type_definition(TypeCatalogue& catalogue) {
    return record_type_definition<PROBE_FORM>(catalogue);
}

// A record whose last fields may be missing: a defaulted one, and an optional one that is left
// out when absent.
struct Tail {
    std::uint32_t count = 0;
    // Loud, not the enumeration's zero value, so the tests can tell that a missing `mood` takes
    // the default from this initialiser.
    Mood mood = Mood::Loud;
    std::optional<std::uint32_t> note{};
};

// `count` has no default and is therefore the one field each form of a Tail must contain.
constexpr auto TAIL_FORM = record_form<Tail>(
    {.name = "Tail", .module_path = "probe"}, field("count", &Tail::count),
    field("mood", &Tail::mood, "", {.defaulted = true}),
    field("note", &Tail::note, "",
          {.defaulted = true, .omitted_when_absent = true, .optional_key = true}));

void write_json(Writer& writer, const Tail& tail) {
    write_record<TAIL_FORM>(writer, tail);
}

ReadResult<Tail> read_json(const Tree& value, As<Tail>) {
    return read_record<TAIL_FORM>(value);
}

namespace {

// The write_json overload is chosen by the type of the value, so this works for each record here
// that has one.
std::string written(const auto& value) {
    std::string out;
    Writer writer(out);
    write_json(writer, value);
    return out;
}

// The level 0.1f has to come out as `0.1`, not as the longer digits it would show once widened to
// double.
const Probe FULL{.id = -4,
                 .level = 0.1f,
                 .tags = {"a", "b"},
                 .mood = Mood::Loud,
                 .waiting_count = 3,
                 .origin = {.x = 1, .weight = 0.5, .label = "p", .mood = Mood::Calm},
                 .is_on = true};

constexpr std::string_view FULL_TEXT =
    R"({"id":-4,"level":0.1,"tags":["a","b"],"feeling":"loud","waitingCount":3,)"
    R"("origin":{"x":1,"weight":0.5,"label":"p","mood":"calm"},"isOn":true})";

TEST(RecordFormTest, WritesMembersInFieldOrderUnderTheirKeys) {
    EXPECT_EQ(written(FULL), FULL_TEXT);
    // An empty optional is written as null here, since `level` is not marked as omitted when
    // absent, and a zero float has no fraction.
    EXPECT_EQ(written(Probe{}),
              R"({"id":0,"level":null,"tags":[],"feeling":"calm","waitingCount":0,)"
              R"("origin":{"x":0,"weight":0,"label":"","mood":"calm"},"isOn":false})");
}

// The array form needs a place for each of the seven fields, as the last one has no default, so
// null stands for an absent `level` there. Too few elements are reported before any is read: the
// six-element case names the length and not the empty object at its end. Among missing fields the
// first in declared order is named, so `{"id":1,"level":1}` lacks `feeling`, while the defaulted
// `tags` is passed over.
TEST(RecordFormTest, ReadsObjectAndArrayFormsAndNamesTheFirstFault) {
    const struct {
        std::string_view text;
        std::string_view outcome;  // the value read back as text, or the error
    } cases[] = {
        {FULL_TEXT, FULL_TEXT},
        // Optional: absent or null is none; defaulted: absent is the default; unknown keys.
        {R"({"id":1,"feeling":"calm","waitingCount":2,"isOn":false,"level":null,)"
         R"("origin":{"x":0,"weight":1,"label":"","mood":"calm","other":[1]}})",
         R"({"id":1,"level":null,"tags":[],"feeling":"calm","waitingCount":2,)"
         R"("origin":{"x":0,"weight":1,"label":"","mood":"calm"},"isOn":false})"},
        {R"([7,2.5,[],"loud",0,{"x":2,"weight":1e-3,"label":"","mood":"loud"},true])",
         R"({"id":7,"level":2.5,"tags":[],"feeling":"loud","waitingCount":0,)"
         R"("origin":{"x":2,"weight":0.001,"label":"","mood":"loud"},"isOn":true})"},
        // A defaulted member present as null is read, and refused.
        {R"({"id":1,"tags":null})", "invalid type: null, expected a sequence"},
        {R"({"id":1,"level":1})", "missing field `feeling`"},
        {R"({"id":"1","feeling":"calm"})", R"(invalid type: string "1", expected i64)"},
        {R"({"id":1,"feeling":"sad"})", R"(invalid type: string "sad", expected enum Mood)"},
        // Present members are read in ascending order of their keys ("feeling" before "id"),
        // and all of them before a missing field is reported.
        {R"({"id":"1","feeling":"sad"})", R"(invalid type: string "sad", expected enum Mood)"},
        {R"({"isOn":1})", "invalid type: integer `1`, expected a boolean"},
        {R"([7,null,[],"calm",0,{"x":1},true])", "missing field `weight`"},
        {R"([7,null,[],"calm",0,[1,0.5,"p","calm"],true])",
         "invalid type: sequence, expected struct Point"},
        {R"([7,null,[],"calm",0,{}])", "invalid length 6, expected struct Probe with 7 elements"},
        {R"([7,null,[],"calm",0,{"x":0,"weight":0,"label":"","mood":"calm"},true,0])",
         "invalid length 8, expected fewer elements in array"},
        {R"("probe")", R"(invalid type: string "probe", expected struct Probe)"},
    };
    for (const auto& c : cases) {
        const auto tree = parse(c.text);
        // Each text must be valid JSON, so that the outcome compared below comes from reading the
        // record and not from parsing.
        ASSERT_TRUE(tree) << c.text;
        const auto probe = read<Probe>(*tree);
        // A value that was read is written again in normal form, so `1e-3` comes back as `0.001`
        // and unknown members are gone.
        EXPECT_EQ(probe ? written(*probe) : probe.error().message, c.outcome) << c.text;
    }
}

// Only defaulted fields at the end may be left off: `[1]` is enough, while `[]` lacks `count`. The
// message still gives the full count of 3 elements, not the smallest length accepted.
TEST(RecordFormTest, FieldsWithDefaultsMayBeLeftOffTheEndOfTheArrayForm) {
    const struct {
        std::string_view text;
        std::string_view outcome;
    } cases[] = {
        {R"({"count":1,"mood":"calm","note":2})", R"({"count":1,"mood":"calm","note":2})"},
        // An absent note is left out; a null one reads as absent.
        {R"({"count":1,"note":null})", R"({"count":1,"mood":"loud"})"},
        {R"([1,"calm",2])", R"({"count":1,"mood":"calm","note":2})"},
        {R"([1,"calm"])", R"({"count":1,"mood":"calm"})"},
        {"[1]", R"({"count":1,"mood":"loud"})"},
        {"[]", "invalid length 0, expected struct Tail with 3 elements"},
        {R"([1,"calm",2,3])", "invalid length 4, expected fewer elements in array"},
    };
    for (const auto& c : cases) {
        // The parsed tree lives only until the end of this statement, so the next line uses the
        // value or the message and nothing that points into the tree.
        const auto tail = read<Tail>(parse(c.text).value());
        EXPECT_EQ(tail ? written(*tail) : tail.error().message, c.outcome) << c.text;
    }
    // Headers follow the order of declaration, so index 2 is `note`. The type is passed in by
    // hand, and no catalogue is needed.
    const Field note = field_entry(TAIL_FORM.headers[2], Primitive::U32);
    EXPECT_TRUE(note.optional);
    EXPECT_TRUE(note.attributes.defaulted);
    EXPECT_TRUE(note.attributes.omitted_when_absent);
}

// The debug text uses write_debug for nested values, hence `Loud` here where JSON has `loud`.
// Strings are quoted and escaped, and 0.1f again keeps its short form.
TEST(RecordFormTest, DebugFormListsDeclaredNamesAndValues) {
    EXPECT_EQ(debug_text(Point{.x = 3, .weight = 0.1f, .label = "say \"hi\"", .mood = Mood::Loud}),
              R"(Point { x: 3, weight: 0.1, label: "say \"hi\"", mood: Loud })");
}

TEST(RecordFormTest, TypeDefinitionDeclaresTheFieldsAndRegistersTheirTypesInOrder) {
    TypeCatalogue catalogue;
    EXPECT_EQ(Probe::type_definition(catalogue), TypeDescription::reference("probe::ProbeV1"));
    std::vector<std::string> identities;
    for (const NamedType& entry : catalogue.entries()) {
        identities.push_back(entry.identity);
    }
    // The record takes its place before the types of its fields, and String comes before the List
    // made of it. Point's `label` is a String as well but adds no second entry, and primitives are
    // not registered at all.
    EXPECT_EQ(identities, (std::vector<std::string>{"probe::ProbeV1", "razuvod_json::String",
                                                    "razuvod_json::List", "probe::Point"}));

    const NamedType& entry = catalogue.entries().front();
    EXPECT_EQ(entry.name, "ProbeV1");
    EXPECT_EQ(entry.module_path, "probe");
    EXPECT_EQ(entry.docs, " A probe");
    // The recorded location is the file that declares the form, so renaming this file means
    // changing the expected ending too.
    EXPECT_TRUE(entry.location.file.ends_with("record_form_test.cpp")) << entry.location.file;
    const auto& structure = std::get<Structure>(entry.body);
    EXPECT_EQ(structure.shape, Shape::Record);
    // `rename` comes from the serialised name. PROBE_FORM sets no rule for its keys, so camel case
    // is what a form declares by default.
    EXPECT_EQ(structure.attributes,
              (ContainerAttributes{.rename = "Probe", .rename_all = RenameRule::CamelCase}));

    // Asking the catalogue again for types it already holds gives equal descriptions, so the
    // expected fields can be built from the same catalogue.
    Field tags{
        .name = "tags", .docs = " tags", .type = list_type(catalogue, string_type(catalogue))};
    tags.attributes.defaulted = true;
    Field mood{.name = "mood", .type = TypeDescription::reference("probe::Mood")};
    mood.attributes.rename = "feeling";
    const std::vector<Field> expected = {
        {.name = "id", .docs = " the id", .type = Primitive::I64},
        {.name = "level", .type = TypeDescription::nullable(Primitive::F32)},
        tags,
        mood,
        {.name = "waiting_count", .type = Primitive::Usize},
        {.name = "origin", .type = Point::type_definition(catalogue)},
        {.name = "is_on", .type = Primitive::Bool},
    };
    EXPECT_EQ(structure.fields, expected);
    // The key each field is written under is the one the definition declares.
    const Tree object = parse(FULL_TEXT).value();
    // Ties the definition to the writer: json_key must give `feeling` for the renamed `mood` and
    // `isOn` for `is_on`, the keys that stand in FULL_TEXT.
    for (const Field& field : structure.fields) {
        EXPECT_TRUE(object.contains(json_key(field, structure.attributes.rename_all)))
            << field.name;
    }
}

}  // namespace
}  // namespace razuvod::json::probe
