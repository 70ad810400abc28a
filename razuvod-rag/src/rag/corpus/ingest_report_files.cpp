/*
 * Stores and loads the ingest report of a corpus as two JSON files in its corpus folder. The
 * summary is derived from the report at write time, so a reader can fetch it without parsing the
 * whole report.
 */
#include "rag/corpus/ingest_report_files.hpp"

#include "rag/corpus/corpus_layout.hpp"
#include "rag/corpus/json_file.hpp"

namespace razuvod::rag::corpus {

namespace fs = std::filesystem;

Result<void> write_ingest_report(const fs::path& root, const ingest::IngestLoadReport& report,
                                 Location where) {
    const fs::path folder = corpus_folder(root);
    // Checked before anything is created, so that no folder or file is made through a link
    // standing in the corpus folder's place.
    RZ_TRY_AT(where, require_real_folder(folder));
    RZ_TRY_AT(where, create_folders(folder));
    RZ_TRY_AT(where, write_json_file(folder / INGEST_REPORT_FILE, report));
    RZ_TRY_AT(where, write_json_file(folder / INGEST_REPORT_SUMMARY_FILE, report.summary()));
    return {};
}

Result<std::optional<ingest::IngestLoadReport>> read_ingest_report(fs::path root, Location where) {
    // An absent corpus folder passes this check, and the read then gives none.
    RZ_TRY_AT(where, require_real_folder(corpus_folder(root)));
    return RZ_TRY_AT(
        where, read_json_file<ingest::IngestLoadReport>(corpus_folder(root) / INGEST_REPORT_FILE));
}

Result<std::optional<ingest::IngestLoadReportSummary>> read_ingest_report_summary(
    const fs::path& root, Location where) {
    RZ_TRY_AT(where, require_real_folder(corpus_folder(root)));
    return RZ_TRY_AT(where, read_json_file<ingest::IngestLoadReportSummary>(
                                corpus_folder(root) / INGEST_REPORT_SUMMARY_FILE));
}

}  // namespace razuvod::rag::corpus
