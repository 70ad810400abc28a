/*
 * Turns the front-end's JSON export settings into typed configurations, describes those types to a
 * type catalogue, and sends each export to the method for its format. Settings are parsed by the
 * read_json overloads, then handed to export_transcript or export_summaries, which switch on the
 * format. The plain records take both parsing and description from one constexpr form, while the
 * format names are handled from arrays of names and docs. Those arrays tie JSON names to
 * enumerators by position alone, so a change to an enum's order must be made in its arrays as
 * well.
 */
#include "transcript_data/instance/export/mod.hpp"

#include <algorithm>
#include <array>
#include <string>

#include "json/record_fields.hpp"
#include "json/record_form.hpp"
#include "json/tree.hpp"
#include "transcript_data/instance/transcript_instance.hpp"

namespace razuvod::engine {
namespace {

// read_record and record_type_definition both work from this form, so a field added here is parsed
// and described together. The member pointers tie each name to its field.
constexpr auto TEXT_CONFIG_FORM = json::record_form<TranscriptExportTextConfig>(
    {.name = "TranscriptExportTextConfig",
     .module_path = TRANSCRIBE_EXPORT_MODULE,
     .docs = " テキストファイルに文字起こしをエクスポートする際の設定"},
    json::field("speaker_name", &TranscriptExportTextConfig::speaker_name, " 話者名を出力するか"),
    json::field("start_time", &TranscriptExportTextConfig::start_time, " 開始時間を出力するか"),
    json::field("end_time", &TranscriptExportTextConfig::end_time, " 終了時間を出力するか"));

constexpr auto SUMMARY_CONFIG_FORM = json::record_form<TranscriptSummaryExportConfig>(
    {.name = "TranscriptSummaryExportConfig",
     .module_path = TRANSCRIBE_EXPORT_MODULE,
     .docs = " 議事録のエクスポート設定"},
    json::field("format", &TranscriptSummaryExportConfig::format, " ファイルフォーマット"),
    json::field("section_summaries", &TranscriptSummaryExportConfig::section_summaries,
                " セクションごとの要約をエクスポートするか"),
    json::field("final_summary", &TranscriptSummaryExportConfig::final_summary,
                " 最終要約をエクスポートするか"));

using ExportFormat = TranscriptExportConfig::Format;

// In the order of TranscriptExportConfig::Format.
constexpr std::array<std::string_view, 5> EXPORT_FORMAT_NAMES = {"Text", "Csv", "DevelopCsv",
                                                                 "Xlsx", "Docx"};
// Pairs with EXPORT_FORMAT_NAMES by index. A sixth format needs both sizes raised; with fewer
// strings than the size, the rest would silently be empty views.
constexpr std::array<std::string_view, 5> EXPORT_FORMAT_DOCS = {
    " プレーンテキスト形式", " CSV 形式", " 開発用 CSV 形式", " Microsoft Excel 形式",
    " Microsoft Word 形式"};

// In the order of TranscriptSummaryExportFormat.
constexpr std::array<std::string_view, 3> SUMMARY_FORMAT_NAMES = {"Text", "Markdown", "Docx"};
constexpr std::array<std::string_view, 3> SUMMARY_FORMAT_DOCS = {
    " プレーンテキスト形式", " マークダウン形式", " Microsoft Word 形式"};

constexpr std::string_view EXPORT_CONFIG_EXPECTATION =
    "adjacently tagged enum TranscriptExportConfig";
// The order matters: read_json asks for the format as field 0 and the config as field 1.
constexpr std::array<std::string_view, 2> EXPORT_CONFIG_KEYS = {"format", "config"};

// The position of a variant named by a JSON string among `names`.
template <std::size_t N>
json::ReadResult<std::size_t> read_variant_name(const json::Tree& value,
                                                const std::array<std::string_view, N>& names) {
    if (!value.is_string()) {
        return std::unexpected(
            json::invalid_type(json::describe_value(value), "variant identifier"));
    }
    const auto& name = value.get_ref<const std::string&>();
    // The match is exact, so "csv" is refused where "Csv" is found.
    const auto found = std::ranges::find(names, std::string_view(name));
    if (found == names.end()) {
        return std::unexpected(json::unknown_variant(name, names));
    }
    // Callers cast this index straight to their enum: "DevelopCsv" is at 2, which is
    // Format::DevelopCsv.
    return static_cast<std::size_t>(found - names.begin());
}

// Sharing N makes names and docs of different sizes a compile error.
template <std::size_t N>
std::vector<json::Variant> unit_variants(const std::array<std::string_view, N>& names,
                                         const std::array<std::string_view, N>& docs) {
    std::vector<json::Variant> variants;
    for (std::size_t i = 0; i < N; ++i) {
        variants.push_back(
            json::Variant{.name = std::string(names[i]), .docs = std::string(docs[i])});
    }
    return variants;
}

// Called through the pointer given to catalogue.named(). The formats all start as variants without
// data, then Text alone is given its settings.
json::NamedType define_export_config(json::TypeCatalogue& catalogue) {
    json::NamedType entry;
    entry.name = "TranscriptExportConfig";
    entry.module_path = TRANSCRIBE_EXPORT_MODULE;
    entry.docs = " 文字起こしのエクスポート設定";
    entry.location = json::SourceLocation::here();
    json::Enumeration body{.variants = unit_variants(EXPORT_FORMAT_NAMES, EXPORT_FORMAT_DOCS),
                           .representation = json::Representation::adjacent("format", "config")};
    json::Variant& text = body.variants[static_cast<std::size_t>(ExportFormat::Text)];
    // A tuple shape with one unnamed field stands for the payload under "config".
    text.shape = json::Shape::Tuple;
    text.fields.push_back(
        json::Field{.type = TranscriptExportTextConfig::type_definition(catalogue)});
    entry.body = std::move(body);
    return entry;
}

// The catalogue is unused, as no variant refers to another type; the parameter keeps the signature
// the same as define_export_config's, since both are passed to catalogue.named().
json::NamedType define_summary_format(json::TypeCatalogue& /*catalogue*/) {
    json::NamedType entry;
    entry.name = "TranscriptSummaryExportFormat";
    entry.module_path = TRANSCRIBE_EXPORT_MODULE;
    entry.docs = " 議事録のエクスポートフォーマット";
    entry.location = json::SourceLocation::here();
    entry.body =
        json::Enumeration{.variants = unit_variants(SUMMARY_FORMAT_NAMES, SUMMARY_FORMAT_DOCS)};
    return entry;
}

}  // namespace

json::ReadResult<TranscriptExportTextConfig> read_json(const json::Tree& value,
                                                       json::As<TranscriptExportTextConfig>) {
    return json::read_record<TEXT_CONFIG_FORM>(value);
}

json::TypeDescription TranscriptExportTextConfig::type_definition(json::TypeCatalogue& catalogue) {
    return json::record_type_definition<TEXT_CONFIG_FORM>(catalogue);
}

// Reads the format first, because it decides what config may be: required for Text, refused for
// the others unless absent or null. An unknown format name is therefore reported ahead of a bad
// config value.
json::ReadResult<TranscriptExportConfig> read_json(const json::Tree& value,
                                                   json::As<TranscriptExportConfig>) {
    const json::RecordFields fields = RZ_TRY(json::record_fields(
        value, EXPORT_CONFIG_EXPECTATION, EXPORT_CONFIG_KEYS, json::ArrayForm::Accepted));
    const json::Tree* format_value = RZ_TRY(fields.required(0));
    TranscriptExportConfig config{.format = static_cast<ExportFormat>(RZ_TRY(
                                      read_variant_name(*format_value, EXPORT_FORMAT_NAMES)))};
    const json::Tree* payload = fields.optional(1);
    if (config.format == ExportFormat::Text) {
        if (payload == nullptr) {
            return std::unexpected(json::missing_field("config"));
        }
        config.text = RZ_TRY(json::read<TranscriptExportTextConfig>(*payload));
    } else if (payload != nullptr) {
        // {"format": "Csv", "config": {}} ends here, since even an empty object is a payload.
        return std::unexpected(json::invalid_type(json::describe_value(*payload), "unit variant"));
    }
    // Runs after both fields are read, so an error in either is returned before any that finish()
    // reports.
    RZ_TRY(fields.finish());
    return config;
}

json::TypeDescription TranscriptExportConfig::type_definition(json::TypeCatalogue& catalogue) {
    return catalogue.named(json::type_identity(TRANSCRIBE_EXPORT_MODULE, "TranscriptExportConfig"),
                           &define_export_config);
}

json::ReadResult<TranscriptSummaryExportFormat> read_json(const json::Tree& value,
                                                          json::As<TranscriptSummaryExportFormat>) {
    return static_cast<TranscriptSummaryExportFormat>(
        RZ_TRY(read_variant_name(value, SUMMARY_FORMAT_NAMES)));
}

json::TypeDescription type_definition(json::TypeCatalogue& catalogue,
                                      json::As<TranscriptSummaryExportFormat>) {
    return catalogue.named(
        json::type_identity(TRANSCRIBE_EXPORT_MODULE, "TranscriptSummaryExportFormat"),
        &define_summary_format);
}

json::ReadResult<TranscriptSummaryExportConfig> read_json(const json::Tree& value,
                                                          json::As<TranscriptSummaryExportConfig>) {
    return json::read_record<SUMMARY_CONFIG_FORM>(value);
}

json::TypeDescription TranscriptSummaryExportConfig::type_definition(
    json::TypeCatalogue& catalogue) {
    return json::record_type_definition<SUMMARY_CONFIG_FORM>(catalogue);
}

// The format methods are called without a Location, and their results pass through add_caller with
// the caller's where. Only the text export takes settings; config.text is not looked at for the
// other formats.
Result<void> TranscriptInstance::export_transcript(std::filesystem::path path,
                                                   const TranscriptExportConfig& config,
                                                   Location where) {
    switch (config.format) {
        case ExportFormat::Text:
            return add_caller(export_to_text(path, config.text), where);
        case ExportFormat::Csv:
            return add_caller(export_to_csv(path), where);
        case ExportFormat::DevelopCsv:
            return add_caller(export_to_csv_develop(path), where);
        case ExportFormat::Xlsx:
            return add_caller(export_to_xlsx(path), where);
        case ExportFormat::Docx:
            return add_caller(export_to_docx(path), where);
    }
    // Reached only when format holds a value outside the enumerators, which is then treated as
    // Text. The switch has no default, so a compiler can warn about a new enumerator without a
    // case.
    return add_caller(export_to_text(path, config.text), where);
}

Result<void> TranscriptInstance::export_summaries(std::filesystem::path path,
                                                  const TranscriptSummaryExportConfig& config,
                                                  Location where) {
    // Text and Markdown end in the same joining code and differ in the form they pass; Docx builds
    // its own document.
    switch (config.format) {
        case TranscriptSummaryExportFormat::Text:
            return add_caller(export_summaries_to_text(path, config), where);
        case TranscriptSummaryExportFormat::Markdown:
            return add_caller(export_summaries_to_markdown(path, config), where);
        case TranscriptSummaryExportFormat::Docx:
            return add_caller(export_summaries_to_docx(path, config), where);
    }
    // As in export_transcript, a value outside the enumerators falls back to text.
    return add_caller(export_summaries_to_text(path, config), where);
}

}  // namespace razuvod::engine
