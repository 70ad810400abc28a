/*
 * Pins the language table and each conversion built on it: database code, JSON name, wire index,
 * lenient text parser and exported type definition. The enum value, the position in ALL_LANGUAGES,
 * the wire index and the position of the variant in the type definition are all the same number,
 * so inserting or reordering a language changes several of these at once. Two readers differ on
 * purpose: the text parser maps what it does not know to Unknown, while the JSON reader reports an
 * error.
 */
#include "lang/language.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "json/reader.hpp"
#include "json/tree.hpp"
#include "json/types/named_type.hpp"
#include "json/types/type_catalogue.hpp"
#include "json/writer.hpp"
#include "lang/format.hpp"

namespace razuvod::engine {
namespace {

// Uses EXPECT because ASSERT cannot return from a function with a result. Text that does not parse
// fails the test and gives a default tree, so the caller still runs on.
json::Tree tree(std::string_view text) {
    auto parsed = json::parse(text);
    EXPECT_TRUE(parsed.has_value()) << text;
    return parsed.value_or(json::Tree());
}

TEST(LanguageTest, TableHoldsThirtyValuesWithDistinctNamesAndCodes) {
    std::set<std::string_view> names;
    std::set<std::string_view> codes;
    for (std::size_t i = 0; i < LANGUAGE_COUNT; ++i) {
        // The loop relies on enum values running from 0 without gaps in table order. A repeated
        // name or code would collapse in its set and leave the set smaller than LANGUAGE_COUNT.
        EXPECT_EQ(static_cast<std::size_t>(ALL_LANGUAGES[i]), i);
        names.insert(language_name(ALL_LANGUAGES[i]));
        codes.insert(language_code(ALL_LANGUAGES[i]));
    }
    EXPECT_EQ(names.size(), LANGUAGE_COUNT);
    EXPECT_EQ(codes.size(), LANGUAGE_COUNT);
    EXPECT_EQ(ALL_LANGUAGES.front(), Language::Auto);
    EXPECT_EQ(ALL_LANGUAGES.back(), Language::Unknown);
    EXPECT_EQ(static_cast<int>(Language::Japanese), 13);
    EXPECT_EQ(language_name(Language::Persian), "Persian");
    EXPECT_EQ(to_sql(Language::Persian), "fa");
    // The debug form prints the bare name too, without the quotes that fmt puts around a string.
    EXPECT_EQ(fmt::format("{} {:?}", Language::Persian, Language::Japanese), "Persian Japanese");
}

TEST(LanguageTest, EveryValueSurvivesTheDatabaseAndJsonRoundTrips) {
    for (const Language language : ALL_LANGUAGES) {
        EXPECT_EQ(language_from_str(to_sql(language)), language) << language_name(language);

        // Declared inside the loop because the writer fills this string; text left from the
        // previous language would break the exact comparison.
        std::string text;
        json::Writer writer(text);
        write_json(writer, language);
        EXPECT_EQ(text, "\"" + std::string(language_name(language)) + "\"");
        const auto read = json::read<Language>(tree(text));
        ASSERT_TRUE(read.has_value()) << text;
        EXPECT_EQ(*read, language);

        // The index comes back as an optional, so an index refused by mistake compares unequal
        // instead of being dereferenced.
        EXPECT_EQ(language_from_wire_index(language_wire_index(language)), language);
    }
}

// Both the short code and the English name match, and only as a whole: "lo" and "lao" give Lao,
// but "jpn" and "ja " with its trailing space give Unknown. Nothing is trimmed, and no input is an
// error.
TEST(LanguageTest, TextParserIgnoresAsciiCaseAndReadsAnythingElseAsUnknown) {
    const struct {
        std::string_view text;
        Language expected;
    } cases[] = {
        {"ja", Language::Japanese},
        {"JA", Language::Japanese},
        {"Ja", Language::Japanese},
        {"japanese", Language::Japanese},
        {"auto", Language::Auto},
        {"AUTO", Language::Auto},
        {"lo", Language::Lao},
        {"lao", Language::Lao},
        {"zh", Language::Chinese},
        {"Chinese", Language::Chinese},
        {"my", Language::Burmese},
        {"", Language::Unknown},
        {"unknown", Language::Unknown},
        {"Unknown", Language::Unknown},
        {"sv", Language::Unknown},
        {"jpn", Language::Unknown},
        {"ja ", Language::Unknown},
        {" ja", Language::Unknown},
        {"日本語", Language::Unknown},
        {"ｊａ", Language::Unknown},  // full-width letters are not ASCII
    };
    for (const auto& c : cases) {
        EXPECT_EQ(language_from_str(c.text), c.expected) << '"' << c.text << '"';
    }
}

// Stricter than the text parser: "ja" and "japanese" are refused here although language_from_str
// takes both. A string that is no name is an unknown variant, any other JSON type tried here an
// invalid type.
TEST(LanguageTest, JsonReaderAcceptsOnlyTheExactNames) {
    ASSERT_TRUE(json::read<Language>(tree(R"("Japanese")")).has_value());

    const struct {
        std::string_view text;
        json::ReadErrorKind kind;
        std::string_view message_start;
    } cases[] = {
        {R"("japanese")", json::ReadErrorKind::UnknownVariant,
         "unknown variant `japanese`, expected one of `Auto`, `Arabic`, "},
        {R"("ja")", json::ReadErrorKind::UnknownVariant, "unknown variant `ja`, expected one of "},
        {"13", json::ReadErrorKind::InvalidType,
         "invalid type: integer `13`, expected enum Language"},
        {"null", json::ReadErrorKind::InvalidType, "invalid type: null, expected enum Language"},
    };
    for (const auto& c : cases) {
        const auto read = json::read<Language>(tree(c.text));
        ASSERT_FALSE(read.has_value()) << c.text;
        EXPECT_EQ(read.error().kind, c.kind) << c.text;
        // Only the start is compared, since the message goes on to list the accepted names. The
        // end of that list is checked once, below.
        EXPECT_TRUE(read.error().message.starts_with(c.message_start)) << read.error().message;
    }
    const auto read = json::read<Language>(tree(R"("x")"));
    ASSERT_FALSE(read.has_value());
    EXPECT_TRUE(read.error().message.ends_with("`Vietnamese`, `Chinese`, `Unknown`"))
        << read.error().message;
}

TEST(LanguageTest, WireIndexOutsideTheTableIsRefused) {
    EXPECT_EQ(language_from_wire_index(13), Language::Japanese);
    EXPECT_EQ(language_from_wire_index(29), Language::Unknown);
    // With 30 entries the last valid index is 29. UINT64_MAX would show a conversion to a narrower
    // type made before the range check, as it could wrap to a small or negative number.
    EXPECT_EQ(language_from_wire_index(30), std::nullopt);
    EXPECT_EQ(language_from_wire_index(UINT64_MAX), std::nullopt);
    EXPECT_EQ(LANGUAGE_WIRE_INDEX_EXPECTATION, "variant index 0 <= i < 30");
}

TEST(LanguageTest, TypeDefinitionIsAStringUnionWithDocs) {
    json::TypeCatalogue catalogue;
    const json::TypeDescription reference = type_definition(catalogue, json::As<Language>{});
    // Asking again for a type that is already in the catalogue must give the same reference.
    EXPECT_EQ(reference, type_definition(catalogue, json::As<Language>{}));
    EXPECT_EQ(reference, json::TypeDescription::reference("razuvod_engine::lang::Language"));

    const json::NamedType* entry = catalogue.find("razuvod_engine::lang::Language");
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->name, "Language");
    EXPECT_EQ(entry->module_path, "razuvod_engine::lang");
    EXPECT_EQ(entry->docs, " LLMや文字起こしなどに用いるRazuvod共通の言語コード");
    const auto& enumeration = std::get<json::Enumeration>(entry->body);
    EXPECT_EQ(enumeration.representation.tagging, json::Tagging::External);
    // Has to stop the test on a mismatch, because the loop indexes variants by table position.
    ASSERT_EQ(enumeration.variants.size(), LANGUAGE_COUNT);
    for (std::size_t i = 0; i < LANGUAGE_COUNT; ++i) {
        const json::Variant& variant = enumeration.variants[i];
        EXPECT_EQ(variant.name, language_name(ALL_LANGUAGES[i]));
        EXPECT_EQ(variant.shape, json::Shape::Unit);
        // The leading space belongs to the stored docs and is part of the exact comparisons below.
        EXPECT_TRUE(variant.docs.starts_with(' ')) << variant.name;
    }
    EXPECT_EQ(enumeration.variants[0].docs, " 自動検出");
    EXPECT_EQ(enumeration.variants[13].docs, " 日本語");
    EXPECT_EQ(enumeration.variants[29].docs, " 不明な言語");
}

}  // namespace
}  // namespace razuvod::engine
