#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "error_stack/result.hpp"
#include "rag/ingest/source/ingest_report.hpp"

namespace razuvod::rag::corpus {

inline constexpr std::string_view INGEST_REPORT_SUMMARY_FILE = "ingest_report_summary.json";

// The summary of the last ingest report of `root`'s corpus; none when the file does not exist.
// Another read failure, or a text that is not the record, is returned.
Result<std::optional<ingest::IngestLoadReportSummary>> read_ingest_report_summary(
    const std::filesystem::path& root, Location where = std::source_location::current());

}  // namespace razuvod::rag::corpus
