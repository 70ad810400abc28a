/*
 * Checks the two written forms of a type catalogue: TypeScript declarations and JSON. A
 * TypeScriptNames is built from a catalogue once its entries are registered, and then gives the
 * names that type expressions and declarations use. The helper functions build entries and
 * variants by hand, so the tests can compare the whole output, line breaks and indentation
 * included.
 */
#include "json/types/typescript.hpp"

#include <gtest/gtest.h>

#include <string>

#include "json/types/builtin_types.hpp"
#include "json/types/catalogue_json.hpp"
#include "json/writer.hpp"

namespace razuvod::json {
namespace {

NamedType entry_named(std::string name, std::string module_path, TypeBody body) {
    NamedType entry;
    entry.name = std::move(name);
    entry.module_path = std::move(module_path);
    entry.body = std::move(body);
    return entry;
}

NamedType define_state_a(TypeCatalogue& /*catalogue*/) {
    return entry_named("State", "tests::a", TypeDescription(Primitive::U8));
}
NamedType define_state_b(TypeCatalogue& /*catalogue*/) {
    return entry_named("State", "tests::b", TypeDescription(Primitive::Bool));
}

TEST(TypeScriptTest, WritesTypeExpressions) {
    TypeCatalogue catalogue;
    // A reference to the named string entry, so it prints as `String`; the bare
    // `Primitive::String` prints as `string`.
    const TypeDescription text = string_type(catalogue);
    const TypeDescription result = result_type(catalogue, TypeDescription::unit(), text);
    // Made after `string_type` and `result_type` have registered their entries, since the expected
    // texts use the names `String` and `Result`.
    const TypeScriptNames names(catalogue);
    // The list of a nullable needs its parentheses: in TypeScript `[]` binds tighter than `|`, so
    // `number | null[]` would be another type. A list of fixed length 3 becomes a tuple of three.
    const struct {
        TypeDescription type;
        std::string_view expected;
    } cases[] = {
        {Primitive::Bool, "boolean"},
        {Primitive::U64, "number"},
        {Primitive::Usize, "number"},
        {Primitive::String, "string"},
        {TypeDescription::string_literal("file"), "\"file\""},
        {TypeDescription::nullable(Primitive::I64), "number | null"},
        {TypeDescription::list(TypeDescription::nullable(Primitive::I64)), "(number | null)[]"},
        {TypeDescription::list(Primitive::F32, 3), "[number, number, number]"},
        {TypeDescription::map(text, Primitive::U32), "Partial<{ [key in String]: number }>"},
        {TypeDescription::unit(), "null"},
        {TypeDescription::tuple({Primitive::I64, text}), "[number, String]"},
        {result, "Result<null, String>"},
        {TypeDescription::generic("T"), "T"},
        {TypeDescription::unknown(), "unknown"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(typescript_type(c.type, names), c.expected);
    }
}

TEST(TypeScriptTest, NamesEntriesThatShareANameAfterTheirModules) {
    TypeCatalogue catalogue;
    // Both entries are called `State`, so the last part of the module path goes in front:
    // `tests::a` gives `AState`. `String` has no rival and keeps its name.
    const TypeDescription a = catalogue.named("tests::a::State", &define_state_a);
    const TypeDescription b = catalogue.named("tests::b::State", &define_state_b);
    string_type(catalogue);
    const TypeScriptNames names(catalogue);
    EXPECT_EQ(typescript_type(a, names), "AState");
    EXPECT_EQ(typescript_type(b, names), "BState");
    EXPECT_EQ(names.of(STRING_TYPE_IDENTITY), "String");
}

Variant variant(std::string name, Shape shape, std::vector<Field> fields = {}) {
    Variant out;
    out.name = std::move(name);
    out.shape = shape;
    out.fields = std::move(fields);
    return out;
}

// One unit, one newtype and one record variant under each representation.
Enumeration sample_enumeration(Representation representation) {
    // CamelCase applies to the variant names here and not to the fields inside them: `Moved`
    // becomes `moved`, while `to_x` stays `to_x`.
    return Enumeration{
        .variants = {variant("Idle", Shape::Unit),
                     variant("Count", Shape::Tuple, {Field{.type = Primitive::U32}}),
                     variant("Moved", Shape::Record,
                             {Field{.name = "to_x", .type = Primitive::I64}})},
        .representation = std::move(representation),
        .attributes = {.rename_all = RenameRule::CamelCase},
    };
}

TEST(TypeScriptTest, WritesEachRepresentationOfAnEnumeration) {
    TypeCatalogue catalogue;
    const TypeScriptNames names(catalogue);
    // Internal tagging puts the tag among a record's own keys, but a number has no such keys, so
    // `Count` becomes an intersection with `number`. Adjacent tagging puts the payload under `c`,
    // and a unit has no `c`. Untagged writes a unit as `null`.
    const struct {
        Representation representation;
        std::string_view expected;
    } cases[] = {
        {Representation::external(),
         "\n  | \"idle\"\n  | { count: number }\n  | { moved: {\n    to_x: number;\n  } }"},
        {Representation::internal("kind"),
         "\n  | {\n    kind: \"idle\";\n  }\n  | ({ kind: \"count\" } & number)\n  | {\n    kind: "
         "\"moved\";\n    to_x: number;\n  }"},
        {Representation::adjacent("t", "c"),
         "\n  | {\n    t: \"idle\";\n  }\n  | {\n    t: \"count\";\n    c: number;\n  }\n  | {\n"
         "    t: \"moved\";\n    c: {\n      to_x: number;\n    };\n  }"},
        {Representation::untagged(), "\n  | null\n  | number\n  | {\n    to_x: number;\n  }"},
    };
    for (const auto& c : cases) {
        // A new catalogue for each round, because `named` would return a reference to the previous
        // round's entry for the same identity without running the definition.
        TypeCatalogue one;
        NamedType entry = entry_named("Sample", "tests", sample_enumeration(c.representation));
        entry.identity = "tests::Sample";
        // Static so that the lambda below can read it without a capture. It is initialised once,
        // so the assignment after it brings in each round's entry.
        static NamedType defined;
        defined = entry;
        one.named("tests::Sample", [](TypeCatalogue&) { return defined; });
        EXPECT_EQ(typescript_declarations(one, TypeScriptNames(one)),
                  "export type Sample =" + std::string(c.expected) + ";\n\n");
    }
}

TEST(TypeScriptTest, WritesATupleVariantWithoutAJsonFormAsAUnit) {
    // The payload field is skipped, so the variant has no `details` key and looks like a unit; a
    // typed field would add one.
    static const NamedType ERROR = entry_named(
        "Failure", "tests",
        Enumeration{.variants = {variant("Io", Shape::Tuple,
                                         {Field{.attributes = FieldAttributes::skipped()}})},
                    .representation = Representation::adjacent("type", "details")});
    TypeCatalogue catalogue;
    catalogue.named("tests::Failure", [](TypeCatalogue&) { return ERROR; });
    EXPECT_EQ(typescript_declarations(catalogue, TypeScriptNames(catalogue)),
              "export type Failure =\n  | {\n    type: \"Io\";\n  };\n\n");
}

TEST(TypeScriptTest, WritesARecordWithItsDocsOptionalAndFlattenedFields) {
    static const NamedType RECORD = [] {
        NamedType entry = entry_named(
            "Entry", "tests",
            Structure{.shape = Shape::Record,
                      .fields = {Field{.name = "sample_rate",
                                       .docs = " 一行目\n\n 三行目 */",
                                       .type = Primitive::U32},
                                 Field{.name = "note",
                                       .type = Primitive::String,
                                       .attributes = {.omitted_when_absent = true}},
                                 Field{.name = "hidden", .attributes = FieldAttributes::skipped()},
                                 Field{.name = "base",
                                       .type = TypeDescription::generic("B"),
                                       .flatten = true},
                                 Field{.name = "data-key", .type = Primitive::Bool}},
                      .attributes = {.rename_all = RenameRule::CamelCase}});
        entry.docs = " 記録";
        entry.generic_parameters = {"B"};
        return entry;
    }();
    TypeCatalogue catalogue;
    catalogue.named("tests::Entry", [](TypeCatalogue&) { return RECORD; });
    EXPECT_EQ(typescript_declarations(catalogue, TypeScriptNames(catalogue)),
              "/**\n * 記録\n */\n"
              "export type Entry<B> = B & {\n"
              "  /**\n   * 一行目\n   *\n   * 三行目 *\\/\n   */\n"
              "  sampleRate: number;\n"
              "  note?: string;\n"
              "  \"data-key\": boolean;\n"
              "};\n\n");
}

TEST(CatalogueJsonTest, WritesAnEntryWithoutItsSourceLocation) {
    TypeCatalogue catalogue;
    // Called to register the Result entry. Its arguments belong to the reference, so Bool and the
    // nullable do not show in the output, where the fields have the types `T` and `E`.
    result_type(catalogue, Primitive::Bool, TypeDescription::nullable(Primitive::U16));
    std::string text;
    Writer writer(text);
    write_named_type(writer, *catalogue.find(RESULT_TYPE_IDENTITY));
    // The rename rule is stored, not applied: the variant is still called `Ok` although
    // `renameAll` is `lowercase`.
    EXPECT_EQ(
        text,
        R"({"identity":"razuvod_json::Result","name":"Result","modulePath":"razuvod_json","docs":"",)"
        R"("genericParameters":["T","E"],"deprecation":null,"body":{"enumeration":{"variants":[)"
        R"({"name":"Ok","docs":"","shape":"record","fields":[{"name":"data","docs":"","type":{"generic":"T"},)"
        R"("optional":false,"flatten":false,"deprecation":null,"rename":null,"skipSerializing":false,)"
        R"("skipDeserializing":false,"omittedWhenAbsent":false,"defaulted":false}],"deprecation":null,)"
        R"("skip":false,"rename":null,"aliases":[],"renameAll":"none"},)"
        R"({"name":"Error","docs":"","shape":"record","fields":[{"name":"error","docs":"","type":{"generic":"E"},)"
        R"("optional":false,"flatten":false,"deprecation":null,"rename":null,"skipSerializing":false,)"
        R"("skipDeserializing":false,"omittedWhenAbsent":false,"defaulted":false}],"deprecation":null,)"
        R"("skip":false,"rename":null,"aliases":[],"renameAll":"none"}],"tagging":"internal",)"
        R"("tag":"status","content":"","rename":null,"renameAll":"lowercase"}}})");

    // Both writers write into `text`, so the first document is cleared before the second is
    // written and compared.
    text.clear();
    Writer description(text);
    write_type_description(description,
                           TypeDescription::list(TypeDescription::nullable(Primitive::U16), 2));
    EXPECT_EQ(text, R"({"list":{"nullable":{"primitive":"u16"}},"length":2})");
}

}  // namespace
}  // namespace razuvod::json
