#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "error_stack/result.hpp"
#include "rag/ingest/document_source.hpp"
#include "rag/ingest/docx/docx_extraction.hpp"
#include "rag/ingest/source/dir_candidate.hpp"
#include "rag/ingest/source/ingest_report.hpp"
#include "rag/types/document.hpp"

namespace razuvod::rag::ingest {

// The documents of a folder's files and what loading them gave.
struct LoadedDocuments {
    std::vector<Document> documents;
    IngestLoadReport report;
};

// The documents of the files under a folder whose extensions are wanted: text files, PDF pages,
// DOCX bodies and table rows. Files are loaded in parallel; the documents come in walk order.
struct DirWithExtsSource {
    // The chat source that owns the folder; "source_id" of every document when present.
    std::optional<std::int64_t> source_id{};
    std::filesystem::path root{};
    // Leading dots and letter case do not matter.
    std::vector<std::string> exts{};
    // When absent, DOCX tables give no documents.
    std::optional<DocxTableConfig> docx_tables{};
    // When present, only files whose path text it holds are candidates.
    std::optional<std::set<std::string>> only_paths{};

    // The regular files under `root` (links to files included, links to folders not followed)
    // with a wanted extension, depth first, each folder's entries in byte order of their names.
    // A link to a file outside `root` is listed marked `leads_outside`, to be reported and not
    // read. Entries that cannot be read are passed over; a missing root gives none.
    Result<std::vector<DirCandidate>> list_candidates() const;

    // The documents of `candidates` in their order, with what each file gave in the report.
    // Per-file problems are in the report, never an error.
    Result<LoadedDocuments> load_documents_for_candidates_with_report(
        const std::vector<DirCandidate>& candidates) const;
    Result<std::vector<Document>> load_documents_for_candidates(
        const std::vector<DirCandidate>& candidates) const;

    // Every candidate's documents.
    Result<std::vector<Document>> load_documents() const;
};
static_assert(DocumentSource<DirWithExtsSource>);

}  // namespace razuvod::rag::ingest
