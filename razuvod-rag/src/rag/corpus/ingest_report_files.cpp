#include "rag/corpus/ingest_report_files.hpp"

#include <string>
#include <utility>

#include "error_stack/intake.hpp"
#include "file/read_file.hpp"
#include "json/read_text.hpp"
#include "rag/corpus/corpus_layout.hpp"

namespace razuvod::rag::corpus {

Result<std::optional<ingest::IngestLoadReportSummary>> read_ingest_report_summary(
    const std::filesystem::path& root, Location where) {
    const std::optional<std::string> text =
        RZ_TRY_AT(where, read_file_if_exists(corpus_folder(root) / INGEST_REPORT_SUMMARY_FILE));
    if (!text) {
        return std::nullopt;
    }
    auto summary = json::read_text<ingest::IngestLoadReportSummary>(*text);
    if (!summary) {
        return std::unexpected(to_error_stack(std::move(summary.error()), where));
    }
    return std::move(*summary);
}

}  // namespace razuvod::rag::corpus
