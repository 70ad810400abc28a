#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "rag/ingest/source/ingest_report.hpp"
#include "rag/types/document.hpp"

namespace razuvod::rag::ingest {

// One file of a folder chosen for loading.
struct DirCandidate {
    // Canonical (absolute, links resolved), or as walked when it could not be resolved.
    std::filesystem::path path;
    // Lower case, without the dot.
    std::string ext;
    // The path as UTF-8 text, ill-formed bytes replaced: the file's identity in ids and manifest.
    std::string path_text;
    // A symbolic link whose target lies outside the folder: listed so that the report names it,
    // never read. `path` is then the link as walked.
    bool leads_outside = false;

    bool operator==(const DirCandidate&) const = default;
};

// What loading one candidate gave: documents, or why there are none (skipped or failed).
struct CandidateLoadResult {
    std::vector<Document> documents{};
    std::optional<IngestFileIssue> skipped{};
    std::optional<IngestFileIssue> failed{};
    // The pages of a PDF left out of its documents.
    std::vector<IngestPageIssue> unreadable_pages{};
    // Set for every text file that could be decoded, blank or not.
    std::optional<IngestDetectedEncoding> detected_encoding{};
};

}  // namespace razuvod::rag::ingest
