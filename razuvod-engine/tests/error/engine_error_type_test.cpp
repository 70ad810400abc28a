/*
 * Checks the type description that EngineError registers in a json::TypeCatalogue. The render
 * functions turn the registered enumeration into text, one line per variant followed by an
 * indented line per field, and the first test compares that text with a golden file. The second
 * test reads the entry's name, docs and location, and the third registers the type again and
 * expects the catalogue to stay as it was. Each test starts from a new catalogue, so nothing
 * passes between them.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <variant>

#include "error/engine_error.hpp"
#include "json/types/builtin_types.hpp"
#include "json/types/type_catalogue.hpp"
#include "test_paths.hpp"

// The adjacent literals are joined at compile time, so RAZUVOD_SOURCE_DIR has to expand to a
// string literal.
#define ENGINE_ERROR_TYPE_GOLDEN_PATH RAZUVOD_SOURCE_DIR "/razuvod-engine/tests/error/engine_error_type.golden"

namespace razuvod::engine {
namespace {

constexpr std::string_view IDENTITY = "razuvod_engine::error::EngineError";

// Tries the primitive, nullable and reference forms in turn and calls itself for the inner type,
// so a nullable string gives "nullable string". A form it does not know still gets a text, which
// then shows up as a difference from the golden.
std::string render_type(const json::TypeDescription& type) {
    if (const auto* primitive = type.as<json::Primitive>()) {
        switch (*primitive) {
            case json::Primitive::Usize:
                return "usize";
            case json::Primitive::U32:
                return "u32";
            case json::Primitive::I32:
                return "i32";
            case json::Primitive::String:
                return "string";
            // The primitives not listed above share this text, so the golden cannot tell one of
            // them from another.
            default:
                return "other primitive";
        }
    }
    if (const auto* nullable = type.as<json::NullableType>()) {
        return "nullable " + render_type(*nullable->inner);
    }
    if (const auto* reference = type.as<json::ReferenceType>()) {
        return "ref " + reference->identity +
               (reference->generic_arguments.empty() ? "" : "<generic arguments>");
    }
    return "other type";
}

// An unnamed usize field without docs or marks gives `  _: usize; doc ""`. The docs are copied as
// they are, so a line break in them also breaks the rendered line.
std::string render_field(const json::Field& field) {
    std::string line = "  " + (field.name.empty() ? std::string("_") : field.name) + ": ";
    if (field.type) {
        line += render_type(*field.type);
        if (field.attributes != json::FieldAttributes{}) {
            line += " (attributes)";
        }
    } else {
        // A field without a type is expected to be skipped; the other text makes a field that lost
        // its type visible in the comparison.
        line += field.attributes == json::FieldAttributes::skipped() ? "skipped"
                                                                     : "untyped, not skipped";
    }
    if (field.optional || field.flatten || field.deprecation) {
        line += " (marked)";
    }
    return line + "; doc \"" + field.docs + "\"\n";
}

std::string render_variants(const json::Enumeration& body) {
    std::string out;
    for (const json::Variant& variant : body.variants) {
        // Indexed by the number of the shape, so the texts must keep the order of the enumerators,
        // and a further shape needs a further text.
        static constexpr const char* SHAPES[] = {"unit", "tuple", "record"};
        out += variant.name + ": " + SHAPES[static_cast<int>(variant.shape)];
        if (variant.deprecation || variant.skip ||
            variant.attributes != json::VariantAttributes{}) {
            out += " (marked)";
        }
        out += "; doc \"" + variant.docs + "\"\n";
        for (const json::Field& field : variant.fields) {
            out += render_field(field);
        }
    }
    return out;
}

// A file that cannot be opened gives an empty string, which the caller has to check for.
std::string golden() {
    std::ifstream file(ENGINE_ERROR_TYPE_GOLDEN_PATH);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

TEST(EngineErrorTypeTest, VariantsAndFieldsMatchTheGolden) {
    json::TypeCatalogue catalogue;
    EngineError::type_definition(catalogue);
    const json::NamedType* entry = catalogue.find(IDENTITY);
    ASSERT_NE(entry, nullptr);
    const auto* body = std::get_if<json::Enumeration>(&entry->body);
    ASSERT_NE(body, nullptr);
    EXPECT_EQ(body->representation, json::Representation::adjacent("type", "details"));
    EXPECT_EQ(body->attributes, json::ContainerAttributes{});

    const std::string expected = golden();
    // Stops here with the path when the golden is missing or empty, before the comparison could
    // report the whole text as a difference.
    ASSERT_FALSE(expected.empty()) << ENGINE_ERROR_TYPE_GOLDEN_PATH;
    EXPECT_EQ(render_variants(*body), expected);

    // Counted apart from the golden, so a golden written anew from a wrong description still
    // fails. The shapes add up to 36 + 18 + 33 = 87 variants.
    std::size_t shapes[3] = {};
    std::size_t fields = 0;
    for (const json::Variant& variant : body->variants) {
        ++shapes[static_cast<int>(variant.shape)];
        fields += variant.fields.size();
    }
    EXPECT_EQ(shapes[0], 36U);
    EXPECT_EQ(shapes[1], 18U);
    EXPECT_EQ(shapes[2], 33U);
    EXPECT_EQ(fields, 59U);
}

TEST(EngineErrorTypeTest, EntryCarriesNameModuleDocsAndDeclarationSite) {
    json::TypeCatalogue catalogue;
    EngineError::type_definition(catalogue);
    const json::NamedType* entry = catalogue.find(IDENTITY);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->name, "EngineError");
    EXPECT_EQ(entry->module_path, "razuvod_engine::error");
    EXPECT_TRUE(entry->generic_parameters.empty());
    EXPECT_FALSE(entry->deprecation.has_value());
    // The start of the path depends on where the sources are built, so just its end is compared.
    EXPECT_TRUE(entry->location.file.ends_with("error/engine_error.hpp")) << entry->location.file;
    EXPECT_GT(entry->location.line, 0U);

    std::vector<std::string> lines;
    std::stringstream docs(entry->docs);
    for (std::string line; std::getline(docs, line);) {
        lines.push_back(line);
    }
    ASSERT_EQ(lines.size(), 7U) << entry->docs;
    EXPECT_EQ(lines[0], " RazuvodEngineで生じるエラー");
    EXPECT_EQ(lines[1], "");
    for (std::size_t i = 2; i < 6; ++i) {
        EXPECT_TRUE(lines[i].starts_with(' ')) << lines[i];
        EXPECT_GT(lines[i].size(), 1U);
    }
    EXPECT_EQ(lines[6], " 既存コードの互換のため [`Error`] エイリアスを併せて公開しています。");
    // Needs its own check: getline splits "a" and "a\n" into the same single line.
    EXPECT_FALSE(entry->docs.ends_with('\n'));
}

TEST(EngineErrorTypeTest, RegistersOnceAlongWithTheTypesItMentions) {
    json::TypeCatalogue catalogue;
    const json::TypeDescription first = EngineError::type_definition(catalogue);
    const std::size_t entries = catalogue.entries().size();
    // A copy, not a pointer: the comparison after the second registration would otherwise set the
    // entry against itself.
    const json::NamedType registered = *catalogue.find(IDENTITY);
    const json::TypeDescription second = EngineError::type_definition(catalogue);

    EXPECT_EQ(first, second);
    EXPECT_EQ(first, json::TypeDescription::reference(std::string(IDENTITY)));
    EXPECT_EQ(catalogue.entries().size(), entries);
    EXPECT_EQ(*catalogue.find(IDENTITY), registered);
    // EngineError, the string entry, AudioFormat and AudioSpec.
    EXPECT_EQ(entries, 4U);
    EXPECT_NE(catalogue.find(json::STRING_TYPE_IDENTITY), nullptr);
    EXPECT_NE(catalogue.find("razuvod_engine::audio::sample::AudioSpec"), nullptr);
    EXPECT_NE(catalogue.find("razuvod_engine::audio::sample::AudioFormat"), nullptr);

    // Every build yields an equal description.
    json::TypeCatalogue other;
    EngineError::type_definition(other);
    EXPECT_EQ(*other.find(IDENTITY), registered);
}

}  // namespace
}  // namespace razuvod::engine
