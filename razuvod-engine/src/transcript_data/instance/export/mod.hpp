#pragma once

// The settings of the transcript and summary exports, as the front-end sends them. The export
// operations are TranscriptInstance's (transcript_instance.hpp); each format has its own file
// here: text, csv (CSV and developer CSV), xlsx, docx and markdown.

#include <cstdint>
#include <string_view>

#include "json/json_form.hpp"

namespace razuvod::engine {

inline constexpr std::string_view TRANSCRIBE_EXPORT_MODULE =
    "razuvod_engine::transcribe::instance::export";

// Which labels the plain-text export writes before each group's text.
struct TranscriptExportTextConfig {
    bool speaker_name = false;
    bool start_time = false;
    bool end_time = false;

    bool operator==(const TranscriptExportTextConfig&) const = default;

    static json::TypeDescription type_definition(json::TypeCatalogue& catalogue);
};

// {"speakerName","startTime","endTime"}, all required, or an array of the three booleans.
json::ReadResult<TranscriptExportTextConfig> read_json(const json::Tree& value,
                                                       json::As<TranscriptExportTextConfig>);

// The format of a transcript export; only Text carries settings.
struct TranscriptExportConfig {
    enum class Format : std::uint8_t { Text, Csv, DevelopCsv, Xlsx, Docx };

    Format format = Format::Text;
    // The settings of Format::Text; ignored by the other formats.
    TranscriptExportTextConfig text{};

    bool operator==(const TranscriptExportConfig&) const = default;

    static json::TypeDescription type_definition(json::TypeCatalogue& catalogue);
};

// Adjacently tagged: {"format": "Text", "config": {...}} or {"format": "Csv"} (a "config" of
// null is allowed for the formats without settings, required for Text), or the array
// [format, config].
json::ReadResult<TranscriptExportConfig> read_json(const json::Tree& value,
                                                   json::As<TranscriptExportConfig>);

enum class TranscriptSummaryExportFormat : std::uint8_t { Text, Markdown, Docx };

// The bare variant name: "Text", "Markdown" or "Docx".
json::ReadResult<TranscriptSummaryExportFormat> read_json(const json::Tree& value,
                                                          json::As<TranscriptSummaryExportFormat>);
json::TypeDescription type_definition(json::TypeCatalogue& catalogue,
                                      json::As<TranscriptSummaryExportFormat>);

// What a summary export writes, and in which format.
struct TranscriptSummaryExportConfig {
    TranscriptSummaryExportFormat format = TranscriptSummaryExportFormat::Text;
    bool section_summaries = false;
    bool final_summary = false;

    bool operator==(const TranscriptSummaryExportConfig&) const = default;

    static json::TypeDescription type_definition(json::TypeCatalogue& catalogue);
};

// {"format","sectionSummaries","finalSummary"}, all required, or the array of the three values.
json::ReadResult<TranscriptSummaryExportConfig> read_json(const json::Tree& value,
                                                          json::As<TranscriptSummaryExportConfig>);

}  // namespace razuvod::engine
