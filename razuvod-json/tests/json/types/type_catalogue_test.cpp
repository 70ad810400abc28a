/*
 * Checks the catalogue of named types, which stores one entry per identity and hands out
 * references to it. `named` registers the identity first and then runs the definition function, so
 * a definition may ask for its own type again and get a reference back instead of recursing
 * forever. The tests count definition runs and look at the registration order. The last ones check
 * a full error enumeration and the JSON names that rename rules give.
 */
#include "json/types/type_catalogue.hpp"

#include <gtest/gtest.h>

#include "json/types/builtin_types.hpp"

namespace razuvod::json {
namespace {

// How often each test definition ran.
int counted_definitions = 0;

// Leaves `identity` unset; the test below expects the catalogue to fill it in from the key given
// to `named`.
NamedType define_counted(TypeCatalogue& /*catalogue*/) {
    ++counted_definitions;
    NamedType entry;
    entry.name = "Counted";
    entry.module_path = "tests";
    entry.docs = " 一行目\n\n 三行目";
    entry.location = SourceLocation::here();
    entry.body = Structure{.shape = Shape::Record,
                           .fields = {Field{.name = "value", .type = Primitive::U32}}};
    return entry;
}

TEST(TypeCatalogueTest, RegistersAnEntryOnceAndReturnsEqualReferences) {
    // The counter is shared, so each test that reads it resets it first.
    counted_definitions = 0;
    TypeCatalogue catalogue;
    const TypeDescription first = catalogue.named("tests::Counted", &define_counted);
    const TypeDescription second = catalogue.named("tests::Counted", &define_counted);

    EXPECT_EQ(first, second);
    // The returned description is just a reference by identity; the fields stay in the entry.
    EXPECT_EQ(first, TypeDescription::reference("tests::Counted"));
    EXPECT_EQ(counted_definitions, 1);
    ASSERT_EQ(catalogue.entries().size(), 1u);

    const NamedType* entry = catalogue.find("tests::Counted");
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->identity, "tests::Counted");
    EXPECT_EQ(entry->name, "Counted");
    EXPECT_EQ(entry->module_path, "tests");
    EXPECT_EQ(entry->docs, " 一行目\n\n 三行目");
    EXPECT_TRUE(entry->location.file.ends_with("type_catalogue_test.cpp"));
    EXPECT_GT(entry->location.line, 0u);
    EXPECT_EQ(catalogue.find("tests::Other"), nullptr);
}

// A tree node: its children are nodes, its parent maybe a node.
TypeDescription node_type(TypeCatalogue& catalogue);

// Asks for its own type twice while it runs. Both calls to `node_type` find the identity
// registered and return a reference, so `define_node` is not entered again.
NamedType define_node(TypeCatalogue& catalogue) {
    ++counted_definitions;
    // While its definition runs, the entry is registered under its identity only.
    const NamedType* self = catalogue.find("tests::Node");
    // ASSERT_NE needs a function that returns void, so this check cannot stop the function and the
    // next line handles null itself.
    EXPECT_NE(self, nullptr);
    EXPECT_TRUE(self == nullptr || self->name.empty());

    NamedType entry;
    entry.name = "Node";
    entry.module_path = "tests";
    entry.body = Structure{
        .shape = Shape::Record,
        .fields = {Field{.name = "label", .type = string_type(catalogue)},
                   Field{.name = "children", .type = list_type(catalogue, node_type(catalogue))},
                   Field{.name = "parent",
                         .type = TypeDescription::nullable(node_type(catalogue))}},
        .attributes = {.rename_all = RenameRule::CamelCase}};
    return entry;
}

TypeDescription node_type(TypeCatalogue& catalogue) {
    return catalogue.named("tests::Node", &define_node);
}

TEST(TypeCatalogueTest, ATypeMayReferToItself) {
    counted_definitions = 0;
    TypeCatalogue catalogue;
    const TypeDescription node = node_type(catalogue);
    EXPECT_EQ(node_type(catalogue), node);
    EXPECT_EQ(counted_definitions, 1);

    // Registration order: the node first, then what its definition asked for.
    ASSERT_EQ(catalogue.entries().size(), 3u);
    // The fields are evaluated in list order, so `label` registers the string type before
    // `children` registers the list type.
    EXPECT_EQ(catalogue.entries()[0].identity, "tests::Node");
    EXPECT_EQ(catalogue.entries()[1].identity, STRING_TYPE_IDENTITY);
    EXPECT_EQ(catalogue.entries()[2].identity, LIST_TYPE_IDENTITY);

    const auto& fields = std::get<Structure>(catalogue.entries()[0].body).fields;
    ASSERT_EQ(fields.size(), 3u);
    EXPECT_EQ(fields[0].type, TypeDescription::reference(std::string(STRING_TYPE_IDENTITY)));
    EXPECT_EQ(fields[1].type, TypeDescription::reference(std::string(LIST_TYPE_IDENTITY), {node}));
    EXPECT_EQ(fields[2].type, TypeDescription::nullable(node));
}

// Declared ahead because `define_a` needs B and `define_b` needs A.
TypeDescription b_type(TypeCatalogue& catalogue);

NamedType define_a(TypeCatalogue& catalogue) {
    ++counted_definitions;
    NamedType entry;
    entry.name = "A";
    entry.body = Structure{.shape = Shape::Tuple, .fields = {Field{.type = b_type(catalogue)}}};
    return entry;
}

NamedType define_b(TypeCatalogue& catalogue) {
    ++counted_definitions;
    NamedType entry;
    entry.name = "B";
    entry.body = TypeDescription::nullable(catalogue.named("tests::A", &define_a));
    return entry;
}

TypeDescription b_type(TypeCatalogue& catalogue) {
    return catalogue.named("tests::B", &define_b);
}

TEST(TypeCatalogueTest, TypesMayReferToEachOther) {
    counted_definitions = 0;
    TypeCatalogue catalogue;
    // This one call defines both: A is registered, its definition asks for B, and B's definition
    // gets a reference to the unfinished A. B's definition ends first, yet A stays first in the
    // entries because registration comes before definition.
    catalogue.named("tests::A", &define_a);
    b_type(catalogue);
    EXPECT_EQ(counted_definitions, 2);
    ASSERT_EQ(catalogue.entries().size(), 2u);
    EXPECT_EQ(catalogue.entries()[0].name, "A");
    EXPECT_EQ(catalogue.entries()[1].name, "B");
    EXPECT_EQ(std::get<TypeDescription>(catalogue.entries()[1].body),
              TypeDescription::nullable(TypeDescription::reference("tests::A")));
}

TEST(TypeCatalogueTest, GenericEntriesAreSharedAndReferencesCarryTheirArguments) {
    TypeCatalogue catalogue;
    // A list is one shared entry with the parameter `T`; the element type travels in the
    // reference. That is why two different lists, plus the string type, leave just two entries.
    const TypeDescription numbers = list_type(catalogue, Primitive::U32);
    const TypeDescription texts = list_type(catalogue, string_type(catalogue));
    EXPECT_NE(numbers, texts);
    EXPECT_EQ(numbers, list_type(catalogue, Primitive::U32));
    ASSERT_EQ(catalogue.entries().size(), 2u);

    const NamedType* list = catalogue.find(LIST_TYPE_IDENTITY);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->generic_parameters, std::vector<std::string>{"T"});
    EXPECT_EQ(std::get<TypeDescription>(list->body),
              TypeDescription::list(TypeDescription::generic("T")));
    // The string entry was registered while `texts` was built, so `find` has an entry to return.
    EXPECT_EQ(std::get<TypeDescription>(catalogue.find(STRING_TYPE_IDENTITY)->body),
              TypeDescription(Primitive::String));
}

// An error enumeration written as {"type": name, "details": payload}.
NamedType define_sample_error(TypeCatalogue& catalogue) {
    NamedType entry;
    entry.name = "SampleError";
    entry.module_path = "tests::error";
    entry.docs = " 一行目\n\n 三行目";
    entry.location = SourceLocation::here();
    // Holds a variant of each shape, and in `Io` a payload field that is skipped and so has no
    // type.
    entry.body = Enumeration{
        .variants =
            {
                Variant{.name = "Io",
                        .docs = " I/O",
                        .shape = Shape::Tuple,
                        .fields = {Field{.attributes = FieldAttributes::skipped()}}},
                Variant{.name = "NoDeviceFound", .docs = " unit"},
                Variant{.name = "NotFound",
                        .docs = " tuple",
                        .shape = Shape::Tuple,
                        .fields = {Field{.type = string_type(catalogue)}}},
                Variant{.name = "LLMFatalProcess",
                        .docs = " record",
                        .shape = Shape::Record,
                        .fields = {Field{.name = "code",
                                         .docs = " code",
                                         .type = TypeDescription::nullable(Primitive::I32)},
                                   Field{.name = "sample_rate", .type = Primitive::Usize}}},
            },
        .representation = Representation::adjacent("type", "details")};
    return entry;
}

TEST(TypeCatalogueTest, EveryBuildOfADefinitionIsEqual) {
    // Two catalogues are needed: a second call in the same one would return a reference to the
    // stored entry without running the definition.
    TypeCatalogue first;
    TypeCatalogue second;
    first.named("tests::error::SampleError", &define_sample_error);
    second.named("tests::error::SampleError", &define_sample_error);
    EXPECT_EQ(first.entries(), second.entries());

    const auto& error = std::get<Enumeration>(first.find("tests::error::SampleError")->body);
    EXPECT_EQ(error.representation.tagging, Tagging::Adjacent);
    EXPECT_EQ(error.representation.tag, "type");
    EXPECT_EQ(error.representation.content, "details");

    const Field& skipped = error.variants[0].fields.at(0);
    // A skipped field carries no type at all, so code that reads `type` has to check it first.
    EXPECT_FALSE(skipped.type.has_value());
    EXPECT_TRUE(skipped.attributes.skip_serializing);
    EXPECT_TRUE(skipped.attributes.skip_deserializing);

    const Field& code = error.variants[3].fields.at(0);
    // A value that may be null and a field that may be absent are separate facts: the type of
    // `code` is nullable while `optional` stays false.
    EXPECT_FALSE(code.optional);
    EXPECT_EQ(code.attributes, FieldAttributes{});
    EXPECT_NE(code.type->as<NullableType>(), nullptr);
}

TEST(TypeCatalogueTest, JsonNamesFollowRenameRulesUnlessRenamedExplicitly) {
    const Field plain{.name = "sample_rate"};
    // An explicit name wins over the rule: `variant_type` gives `type` under CamelCase, not
    // `variantType`. The variant `User` likewise gives `human` below.
    const Field renamed{.name = "variant_type", .attributes = {.rename = "type"}};
    EXPECT_EQ(json_key(plain, RenameRule::None), "sample_rate");
    EXPECT_EQ(json_key(plain, RenameRule::CamelCase), "sampleRate");
    EXPECT_EQ(json_key(renamed, RenameRule::CamelCase), "type");

    const Variant tag{.name = "MeetingRecord"};
    const Variant own{.name = "User", .attributes = {.rename = "human"}};
    EXPECT_EQ(json_name(tag, RenameRule::CamelCase), "meetingRecord");
    EXPECT_EQ(json_name(own, RenameRule::LowerCase), "human");
}

}  // namespace
}  // namespace razuvod::json
