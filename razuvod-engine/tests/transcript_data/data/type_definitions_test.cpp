/*
 * Checks that the type definitions which transcript records register in a catalogue agree with a
 * hand-written table and with the JSON the records really write. A test fills a fresh catalogue by
 * calling type_definition on the records, then looks entries up by their full path. Two helpers
 * bring both sides to one form: one reads the keys out of written text, the other derives them
 * from the declared fields and the rename rule. Both give lists in order, so a swapped member
 * fails as much as a misspelt one. The last test looks at the field types instead of the names.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/reader.hpp"
#include "json/tree.hpp"
#include "json/types/builtin_types.hpp"
#include "json/types/named_type.hpp"
#include "json/types/type_catalogue.hpp"
#include "json/writer.hpp"
#include "lang/language.hpp"
#include "transcript_data/data/segment.hpp"
#include "transcript_data/data/speaker.hpp"
#include "transcript_data/data/text_variant.hpp"
#include "transcript_data/data/transcript_data.hpp"
#include "transcript_data/data/transcript_summary.hpp"
#include "transcript_data/diff/proofread_diff.hpp"

namespace razuvod::engine {
namespace {

using json::TypeDescription;

// Collects the top-level keys in the order they are written, by scanning the text for quotes and
// brackets. For {"a":"b","c":[{"d":1}]} it gives a and c: "b" has no colon after it, and "d" lies
// at depth 3. The scan does not look at backslashes, so it is meant for records whose strings hold
// no escaped quote, such as the default-constructed ones passed below.
template <typename Record>
std::vector<std::string> written_keys(const Record& record) {
    std::string out;
    json::Writer writer(out);
    write_json(writer, record);
    // The writer keeps member order; the tree does not, so take the keys from the text.
    std::vector<std::string> keys;
    // Counts open objects and arrays together; the record's own brace brings it to 1, where its
    // keys stand.
    std::size_t depth = 0;
    for (std::size_t i = 0; i < out.size(); ++i) {
        if (out[i] == '{' || out[i] == '[') {
            ++depth;
        } else if (out[i] == '}' || out[i] == ']') {
            --depth;
        } else if (out[i] == '"') {
            const std::size_t close = out.find('"', i + 1);
            // A key has its colon directly after the closing quote, which relies on the writer
            // putting no space there. A string value is followed by a comma or a closing bracket
            // and is passed over.
            if (depth == 1 && out[close + 1] == ':') {
                keys.push_back(out.substr(i + 1, close - i - 1));
            }
            // Jumping to the closing quote keeps brackets inside a string from changing the depth.
            i = close;
        }
    }
    return keys;
}

// Looks up a registered type and returns a reference into the catalogue, so the catalogue must
// outlive the result. std::get throws if the entry's body is another kind than a structure.
const json::Structure& structure_of(const json::TypeCatalogue& catalogue, const std::string& id) {
    const json::NamedType* entry = catalogue.find(id);
    EXPECT_NE(entry, nullptr) << id;
    return std::get<json::Structure>(entry->body);
}

// Gives the keys in declaration order, each with the structure's rename_all rule applied, ready to
// compare with written_keys.
std::vector<std::string> declared_keys(const json::Structure& structure) {
    std::vector<std::string> keys;
    for (const json::Field& field : structure.fields) {
        keys.push_back(json::json_key(field, structure.attributes.rename_all));
    }
    return keys;
}

// SegmentV1, SpeakerProbV1 and TranscriptProofreadReplaceV1 are in the table but not registered by
// a call of their own, so finding them shows that the records using them bring them in.
TEST(TypeDefinitionsTest, RecordsCarryNamesModulesDocsAndSerialisedNames) {
    json::TypeCatalogue catalogue;
    TranscriptDataV1::type_definition(catalogue);
    SpeakerV1::type_definition(catalogue);
    TranscriptSummaryV1::type_definition(catalogue);
    SegmentTextVariantV1::type_definition(catalogue);
    TranscriptTextVariantV1::type_definition(catalogue);
    TranscriptProofreadDiffV1::type_definition(catalogue);

    // The docs begin with a space because the catalogue keeps that space. An empty serialised_name
    // means that the type must carry no rename at all, as for the two diff types.
    const struct {
        std::string identity;
        std::string name;
        std::string module_path;
        std::string docs;
        std::optional<std::string> serialised_name;
    } cases[] = {
        {"razuvod_engine::transcribe::data::SegmentV1", "SegmentV1",
         "razuvod_engine::transcribe::data", " 文字起こしのセグメントデータ（V1）", "Segment"},
        {"razuvod_engine::transcribe::data::SpeakerV1", "SpeakerV1",
         "razuvod_engine::transcribe::data", " 話者データ（V1）", "Speaker"},
        {"razuvod_engine::transcribe::data::SpeakerProbV1", "SpeakerProbV1",
         "razuvod_engine::transcribe::data", " 話者確率データ（V1）", "SpeakerProb"},
        {"razuvod_engine::transcribe::data::TranscriptDataV1", "TranscriptDataV1",
         "razuvod_engine::transcribe::data", " 文字起こし全体のデータ（V1）", "TranscriptData"},
        {"razuvod_engine::transcribe::data::TranscriptSummaryV1", "TranscriptSummaryV1",
         "razuvod_engine::transcribe::data", " 文字起こし要約データ（V1）", "TranscriptSummary"},
        {"razuvod_engine::transcribe::data::SegmentTextVariantV1", "SegmentTextVariantV1",
         "razuvod_engine::transcribe::data",
         " セグメント単位のテキストバリアント（校正・翻訳など）", "SegmentTextVariant"},
        {"razuvod_engine::transcribe::data::TranscriptTextVariantV1", "TranscriptTextVariantV1",
         "razuvod_engine::transcribe::data",
         " 文字起こし全体単位のテキストバリアント（校正・翻訳など）", "TranscriptTextVariant"},
        {"razuvod_engine::transcribe::diff::TranscriptProofreadReplaceV1",
         "TranscriptProofreadReplaceV1", "razuvod_engine::transcribe::diff",
         " 校正テキストの個別置換エントリ（V1）", std::nullopt},
        {"razuvod_engine::transcribe::diff::TranscriptProofreadDiffV1", "TranscriptProofreadDiffV1",
         "razuvod_engine::transcribe::diff", " 文字起こしの校正差分データ（V1）", std::nullopt},
    };
    for (const auto& c : cases) {
        const json::NamedType* entry = catalogue.find(c.identity);
        // Ends the test on a missing entry, since the lines below dereference the pointer.
        ASSERT_NE(entry, nullptr) << c.identity;
        EXPECT_EQ(entry->name, c.name);
        EXPECT_EQ(entry->module_path, c.module_path);
        EXPECT_EQ(entry->docs, c.docs);
        const auto& structure = std::get<json::Structure>(entry->body);
        EXPECT_EQ(structure.attributes.rename, c.serialised_name) << c.name;
        EXPECT_EQ(structure.attributes.rename_all, json::RenameRule::CamelCase) << c.name;
        for (const json::Field& field : structure.fields) {
            // An empty text does not start with a space either, so a field without docs fails here
            // too.
            EXPECT_TRUE(field.docs.starts_with(' ')) << c.name << "." << field.name;
        }
    }
    // Referenced types are registered with their own entries.
    EXPECT_NE(catalogue.find("razuvod_engine::lang::Language"), nullptr);
    EXPECT_NE(catalogue.find("razuvod_engine::engine::embedding_store::SQLColor"), nullptr);

    // An enumeration has variants in place of fields, and its rename_all rule applies to the
    // variant names.
    const auto& variant_type = std::get<json::Enumeration>(
        catalogue.find("razuvod_engine::transcribe::data::TextVariantType")->body);
    std::vector<std::string> names;
    std::vector<std::string> docs;
    for (const json::Variant& variant : variant_type.variants) {
        names.push_back(json::json_name(variant, variant_type.attributes.rename_all));
        docs.push_back(variant.docs);
    }
    // Names and docs are compared as whole lists, so order and number of the variants are fixed as
    // well.
    EXPECT_EQ(names, (std::vector<std::string>{"raw", "proofread", "translate", "manual"}));
    EXPECT_EQ(docs, (std::vector<std::string>{" 未加工の文字起こし結果", " 校正済みテキスト",
                                              " 翻訳テキスト", " 手動入力テキスト"}));
}

// Compares each record's declaration with its own output, so a member added, renamed or moved on
// one side only makes the lists differ.
TEST(TypeDefinitionsTest, DeclaredKeysMatchTheWrittenKeys) {
    json::TypeCatalogue catalogue;
    const std::string data = "razuvod_engine::transcribe::data::";
    const std::string diff = "razuvod_engine::transcribe::diff::";
    TranscriptDataV1::type_definition(catalogue);
    SpeakerV1::type_definition(catalogue);
    TranscriptSummaryV1::type_definition(catalogue);
    TranscriptTextVariantV1::type_definition(catalogue);
    SegmentTextVariantV1::type_definition(catalogue);
    TranscriptProofreadDiffV1::type_definition(catalogue);

    // A default-constructed record is enough: optional members left empty must still write their
    // key, or the lists would differ in length.
    EXPECT_EQ(declared_keys(structure_of(catalogue, data + "SegmentV1")),
              written_keys(SegmentV1{}));
    EXPECT_EQ(declared_keys(structure_of(catalogue, data + "SpeakerV1")),
              written_keys(SpeakerV1{}));
    EXPECT_EQ(declared_keys(structure_of(catalogue, data + "SpeakerProbV1")),
              written_keys(SpeakerProbV1{}));
    EXPECT_EQ(declared_keys(structure_of(catalogue, data + "TranscriptDataV1")),
              written_keys(TranscriptDataV1{}));
    EXPECT_EQ(declared_keys(structure_of(catalogue, data + "TranscriptSummaryV1")),
              written_keys(TranscriptSummaryV1{}));
    EXPECT_EQ(declared_keys(structure_of(catalogue, data + "TranscriptTextVariantV1")),
              written_keys(TranscriptTextVariantV1{}));
    EXPECT_EQ(declared_keys(structure_of(catalogue, diff + "TranscriptProofreadReplaceV1")),
              written_keys(TranscriptProofreadReplaceV1{}));
    EXPECT_EQ(declared_keys(structure_of(catalogue, diff + "TranscriptProofreadDiffV1")),
              written_keys(TranscriptProofreadDiffV1{}));
    // Here the expected keys are spelled out instead of being taken from a written record.
    EXPECT_EQ(
        declared_keys(structure_of(catalogue, data + "SegmentTextVariantV1")),
        (std::vector<std::string>{"type", "lang", "text", "modelName", "modelVersion", "quality"}));
}

// Fields are picked by position, so moving a member of TranscriptDataV1 means changing the indexes
// here.
TEST(TypeDefinitionsTest, FieldTypesNameTheirReferencedTypes) {
    json::TypeCatalogue catalogue;
    TranscriptDataV1::type_definition(catalogue);
    // This reference into the catalogue stays in use while later calls pass the same catalogue
    // again, so the entry must not move when they register something.
    const auto& fields =
        structure_of(catalogue, "razuvod_engine::transcribe::data::TranscriptDataV1").fields;
    // Guards the indexes 1 to 6 used below.
    ASSERT_EQ(fields.size(), 7u);
    EXPECT_EQ(fields[1].type, TypeDescription(json::Primitive::I64));  // device_id
    EXPECT_EQ(fields[2].type,
              TypeDescription::nullable(json::list_type(catalogue, json::Primitive::F32)));
    EXPECT_EQ(fields[2].docs.find('\n') != std::string::npos, true);  // two doc lines
    // Calling type_definition again for a type already registered must give a description equal to
    // the one stored in the field.
    EXPECT_EQ(fields[3].type,
              json::list_type(catalogue, SpeakerProbV1::type_definition(catalogue)));
    EXPECT_EQ(fields[4].type, json::list_type(catalogue, SegmentV1::type_definition(catalogue)));
    EXPECT_EQ(fields[5].type, TypeDescription::nullable(json::Primitive::I64));
    // Language gets its description from a free function chosen by the As tag, not from a static
    // member.
    EXPECT_EQ(fields[6].type,
              TypeDescription::nullable(type_definition(catalogue, json::As<Language>{})));
}

}  // namespace
}  // namespace razuvod::engine
