#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "error_stack/result.hpp"
#include "rag/ingest/source/ingest_report.hpp"

namespace razuvod::rag::corpus {

inline constexpr std::string_view INGEST_REPORT_FILE = "ingest_report.json";
inline constexpr std::string_view INGEST_REPORT_SUMMARY_FILE = "ingest_report_summary.json";

// Writes `report` and then its summary into `root`'s corpus folder, creating the folder. When
// the report cannot be written the summary is left as it was.
Result<void> write_ingest_report(const std::filesystem::path& root,
                                 const ingest::IngestLoadReport& report,
                                 Location where = std::source_location::current());

// The last ingest report of `root`'s corpus; none when the file does not exist. Another read
// failure, or a text that is not the record, is returned.
Result<std::optional<ingest::IngestLoadReport>> read_ingest_report(
    std::filesystem::path root, Location where = std::source_location::current());

// The summary of the last ingest report, read as read_ingest_report reads the report.
Result<std::optional<ingest::IngestLoadReportSummary>> read_ingest_report_summary(
    const std::filesystem::path& root, Location where = std::source_location::current());

}  // namespace razuvod::rag::corpus
