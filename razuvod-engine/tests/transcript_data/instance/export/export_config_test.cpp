/*
 * Checks how the export configurations are read from JSON, how a save result is written to JSON,
 * and how these types describe themselves in a type catalogue. The reading tests pass JSON text
 * through read_text, which parses it to a tree and then reads the type from that tree, so an error
 * of either step arrives in the same result. Cases sit in tables of input and expected value or
 * message. The catalogue test registers the types first and then compares docs and JSON names with
 * literal strings, so a renamed field or reworded doc text has to be changed here as well.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "json/reader.hpp"
#include "json/tree.hpp"
#include "json/types/named_type.hpp"
#include "json/types/type_catalogue.hpp"
#include "json/writer.hpp"
#include "transcript_data/instance/export/mod.hpp"
#include "transcript_data/summary_file/summary_save_result.hpp"

namespace razuvod::engine {
namespace {

using Format = TranscriptExportConfig::Format;

// Parsed as the command layer parses arguments: a repeated key is refused there.
template <class T>
json::ReadResult<T> read_text(const std::string& text) {
    auto tree = json::parse(text, {.reject_duplicate_members = true});
    if (!tree) {
        // A parse error is wrapped again as a ReadResult<T>, because the tree and the value are
        // different result types. This is how the "duplicate field" messages reach the tables
        // below.
        return std::unexpected(tree.error());
    }
    return json::read<T>(*tree);
}

// Covers the freedom the reader allows: members in either order, an unknown member ("other")
// ignored, and structs given as objects or as arrays of values in field order. Formats without
// settings accept a missing config as well as a null one, and both compare equal to a default
// config.
TEST(ExportConfigTest, TranscriptExportConfigReadsEveryAcceptedForm) {
    // Shared by the positional and the named form, which must give the same value:
    // [true,true,true] fills speakerName, startTime and endTime in that order.
    const TranscriptExportTextConfig all{
        .speaker_name = true, .start_time = true, .end_time = true};
    const struct {
        std::string json;
        TranscriptExportConfig expected;
    } cases[] = {
        {R"({"format":"Text","config":{"speakerName":true,"startTime":false,"endTime":true}})",
         {Format::Text, {.speaker_name = true, .end_time = true}}},
        {R"({"config":[true,true,true],"format":"Text","other":1})", {Format::Text, all}},
        {R"(["Text",{"speakerName":true,"startTime":true,"endTime":true}])", {Format::Text, all}},
        {R"({"format":"Csv"})", {Format::Csv, {}}},
        {R"({"format":"DevelopCsv","config":null})", {Format::DevelopCsv, {}}},
        {R"({"format":"Xlsx"})", {Format::Xlsx, {}}},
        {R"(["Docx",null])", {Format::Docx, {}}},
    };
    for (const auto& c : cases) {
        const auto read = read_text<TranscriptExportConfig>(c.json);
        // Ends the test at the first refused input, since reading *read below needs a value. The
        // streamed part, with its call to error(), is evaluated only when the assertion fails.
        ASSERT_TRUE(read.has_value()) << c.json << ": " << read.error().to_string();
        EXPECT_EQ(*read, c.expected) << c.json;
    }
}

// Pins the wording of the errors as well as the refusal. A null config counts as missing for Text,
// while the formats without settings refuse even an empty object. A bare string such as "Csv" is
// no accepted short form, and a positional config must have all three elements: [true,true] is
// reported as length 2.
TEST(ExportConfigTest, MalformedConfigurationsAreRefusedWithTheirReason) {
    const struct {
        std::string json;
        std::string message;
    } cases[] = {
        {R"({"format":"Pdf"})",
         "unknown variant `Pdf`, expected one of `Text`, `Csv`, "
         "`DevelopCsv`, `Xlsx`, `Docx`"},
        {R"({"format":"Text"})", "missing field `config`"},
        {R"({"format":"Text","config":null})", "missing field `config`"},
        {R"({"config":{}})", "missing field `format`"},
        {R"({"format":"Text","config":{"speakerName":true,"startTime":true}})",
         "missing field `endTime`"},
        {R"({"format":"Text","config":{"speakerName":1,"startTime":true,"endTime":true}})",
         "invalid type: integer `1`, expected a boolean"},
        {R"({"format":"Csv","config":{}})", "invalid type: map, expected unit variant"},
        {R"("Csv")",
         "invalid type: string \"Csv\", expected adjacently tagged enum "
         "TranscriptExportConfig"},
        {R"({"format":"Csv","format":"Xlsx"})", "duplicate field `format`"},
        {R"({"format":"Text","config":{"speakerName":true,"speakerName":true,"startTime":true,"endTime":true}})",
         "duplicate field `speakerName`"},
        {R"({"format":"Text","config":[true,true]})",
         "invalid length 2, expected struct TranscriptExportTextConfig with 3 elements"},
    };
    for (const auto& c : cases) {
        const auto read = read_text<TranscriptExportConfig>(c.json);
        ASSERT_FALSE(read.has_value()) << c.json;
        // Compares the beginning of the message, so the table can leave out whatever follows it.
        EXPECT_TRUE(read.error().message.starts_with(c.message))
            << c.json << "\n  got: " << read.error().message;
    }
}

// A row with an expected value must be read to exactly that value; a row with nullopt must fail
// with the given message, so the message stays empty in the successful rows. The array form
// follows the field order format, sectionSummaries, finalSummary, as ["Docx",false,true] shows.
TEST(ExportConfigTest, SummaryExportConfigReadsObjectAndArrayForms) {
    const struct {
        std::string json;
        std::optional<TranscriptSummaryExportConfig> expected;
        std::string message;
    } cases[] = {
        {R"({"format":"Markdown","sectionSummaries":true,"finalSummary":false,"x":0})",
         TranscriptSummaryExportConfig{TranscriptSummaryExportFormat::Markdown, true, false}, ""},
        {R"(["Docx",false,true])",
         TranscriptSummaryExportConfig{TranscriptSummaryExportFormat::Docx, false, true}, ""},
        {R"({"format":"Text","sectionSummaries":true,"finalSummary":true})",
         TranscriptSummaryExportConfig{TranscriptSummaryExportFormat::Text, true, true}, ""},
        {R"({"format":"Html","sectionSummaries":true,"finalSummary":true})", std::nullopt,
         "unknown variant `Html`, expected one of `Text`, `Markdown`, `Docx`"},
        {R"({"format":2,"sectionSummaries":true,"finalSummary":true})", std::nullopt,
         "invalid type: integer `2`, expected variant identifier"},
        {R"({"format":"Text","sectionSummaries":true})", std::nullopt,
         "missing field `finalSummary`"},
        {R"({"format":"Text","format":"Text","sectionSummaries":true,"finalSummary":true})",
         std::nullopt, "duplicate field `format`"},
        {R"(true)", std::nullopt,
         "invalid type: boolean `true`, expected struct TranscriptSummaryExportConfig"},
    };
    for (const auto& c : cases) {
        const auto read = read_text<TranscriptSummaryExportConfig>(c.json);
        // The optional selects the branch, and each branch asserts the state of the result before
        // it touches the value or the error.
        if (c.expected) {
            ASSERT_TRUE(read.has_value()) << c.json << ": " << read.error().to_string();
            EXPECT_EQ(*read, *c.expected) << c.json;
        } else {
            ASSERT_FALSE(read.has_value()) << c.json;
            EXPECT_TRUE(read.error().message.starts_with(c.message))
                << c.json << "\n  got: " << read.error().message;
        }
    }
}

// The comparison is on the exact text, so key order and the absence of spaces count too. The id is
// written as a plain number, including a negative one.
TEST(ExportConfigTest, SummarySaveResultIsWrittenWithCamelCaseKeysAndLowerCaseStatus) {
    const struct {
        SummarySaveResult result;
        std::string json;
    } cases[] = {
        {{7, SummaryFileSyncStatus::Synced}, R"({"id":7,"fileSync":"synced"})"},
        {{8, SummaryFileSyncStatus::Skipped}, R"({"id":8,"fileSync":"skipped"})"},
        {{-1, SummaryFileSyncStatus::Failed}, R"({"id":-1,"fileSync":"failed"})"},
    };
    for (const auto& c : cases) {
        // A new buffer for each case keeps the output of one case out of the next comparison.
        std::string out;
        json::Writer writer(out);
        write_json(writer, c.result);
        EXPECT_EQ(out, c.json);
    }
}

// Flattens an enumeration to "name:docs" strings in declaration order, so one vector comparison
// checks names, docs and order together. The name is the one used in JSON, after the enumeration's
// rename_all rule. The docs keep their leading space, which is why the expected strings read
// "Text: ..." although only a colon is inserted here.
std::vector<std::string> variant_names(const json::Enumeration& enumeration) {
    std::vector<std::string> names;
    for (const json::Variant& variant : enumeration.variants) {
        names.push_back(json::json_name(variant, enumeration.attributes.rename_all) + ":" +
                        variant.docs);
    }
    return names;
}

// Registers three types but looks up six: the text config, the summary format and the sync status
// are never registered by name here, so they must enter the catalogue through the types that use
// them.
TEST(ExportConfigTest, TypeDefinitionsCarryNamesModulesDocsAndJsonNames) {
    json::TypeCatalogue catalogue;
    TranscriptExportConfig::type_definition(catalogue);
    TranscriptSummaryExportConfig::type_definition(catalogue);
    SummarySaveResult::type_definition(catalogue);
    // Identities are these module paths followed by the type name; find needs the whole string.
    const std::string exports = "razuvod_engine::transcribe::instance::export::";
    const std::string files = "razuvod_engine::transcribe::summary_file::";

    const json::NamedType* config = catalogue.find(exports + "TranscriptExportConfig");
    ASSERT_NE(config, nullptr);
    EXPECT_EQ(config->docs, " 文字起こしのエクスポート設定");
    // std::get throws when the body holds another kind of definition, so this line also checks
    // that the type is described as an enumeration.
    const auto& config_body = std::get<json::Enumeration>(config->body);
    // The tag and content keys are the same "format" and "config" that the reading test uses,
    // which keeps the description in step with the accepted JSON.
    EXPECT_EQ(config_body.representation, json::Representation::adjacent("format", "config"));
    EXPECT_EQ(variant_names(config_body),
              (std::vector<std::string>{"Text: プレーンテキスト形式", "Csv: CSV 形式",
                                        "DevelopCsv: 開発用 CSV 形式", "Xlsx: Microsoft Excel 形式",
                                        "Docx: Microsoft Word 形式"}));
    // Index 0 is Text, by the order compared above. It is the one variant that carries a config.
    EXPECT_EQ(config_body.variants[0].shape, json::Shape::Tuple);

    // The structs share one check: the docs of the type, then "key:docs" for its fields in
    // declaration order.
    const struct {
        std::string identity;
        std::string docs;
        std::vector<std::string> keys;
    } records[] = {
        {exports + "TranscriptExportTextConfig",
         " テキストファイルに文字起こしをエクスポートする際の設定",
         {"speakerName: 話者名を出力するか", "startTime: 開始時間を出力するか",
          "endTime: 終了時間を出力するか"}},
        {exports + "TranscriptSummaryExportConfig",
         " 議事録のエクスポート設定",
         {"format: ファイルフォーマット",
          "sectionSummaries: セクションごとの要約をエクスポートするか",
          "finalSummary: 最終要約をエクスポートするか"}},
        {files + "SummarySaveResult",
         " 要約のDB保存結果と、補助的なファイル同期の状態です。",
         {"id: DBへ保存した要約のIDです。",
          "fileSync: ファイル同期の失敗はDB保存の成功を取り消しません。"}},
    };
    for (const auto& r : records) {
        const json::NamedType* entry = catalogue.find(r.identity);
        ASSERT_NE(entry, nullptr) << r.identity;
        EXPECT_EQ(entry->docs, r.docs);
        const auto& structure = std::get<json::Structure>(entry->body);
        std::vector<std::string> keys;
        for (const json::Field& field : structure.fields) {
            // The struct's rename_all rule is applied to each field, giving camelCase keys such as
            // "speakerName", the spelling the reading tests send.
            keys.push_back(json::json_key(field, structure.attributes.rename_all) + ":" +
                           field.docs);
        }
        EXPECT_EQ(keys, r.keys) << r.identity;
    }

    const json::NamedType* format = catalogue.find(exports + "TranscriptSummaryExportFormat");
    ASSERT_NE(format, nullptr);
    EXPECT_EQ(format->docs, " 議事録のエクスポートフォーマット");
    EXPECT_EQ(variant_names(std::get<json::Enumeration>(format->body)),
              (std::vector<std::string>{"Text: プレーンテキスト形式", "Markdown: マークダウン形式",
                                        "Docx: Microsoft Word 形式"}));
    // The lower-case names must match the values SummarySaveResult writes for fileSync, such as
    // "synced".
    const json::NamedType* status = catalogue.find(files + "SummaryFileSyncStatus");
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->docs, " DB保存後の要約ファイルの同期状態です。");
    EXPECT_EQ(
        variant_names(std::get<json::Enumeration>(status->body)),
        (std::vector<std::string>{"synced: Markdownとテキストの両方を同期しました。",
                                  "skipped: 保存先が未設定のため同期を省略しました。",
                                  "failed: DB保存は成功しましたが、ファイル同期に失敗しました。"}));
}

}  // namespace
}  // namespace razuvod::engine
