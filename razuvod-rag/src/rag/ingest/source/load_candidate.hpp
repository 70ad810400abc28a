#pragma once

#include <cstdint>
#include <optional>

#include "rag/ingest/document_budget.hpp"
#include "rag/ingest/docx/docx_extraction.hpp"
#include "rag/ingest/source/dir_candidate.hpp"

namespace razuvod::rag::ingest {

// What a folder source gives every candidate it loads.
struct CandidateLoadOptions {
    // Written into every document's metadata as "source_id" when present.
    std::optional<std::int64_t> source_id{};
    // When absent, DOCX tables give no documents.
    std::optional<DocxTableConfig> docx_tables{};
    // What reading each file may cost; each file has a budget of its own.
    DocumentLimits limits{};
};

// The documents of one candidate by its extension: a PDF gives one per page with text and lists
// the pages whose content could not be read, a DOCX its body and its table rows, any other file
// its decoded text. Never fails: a file that cannot be read, passes its limits or exhausts
// memory is `failed`; one without text, a binary file and a link leading outside the folder are
// `skipped`.
CandidateLoadResult load_candidate(const DirCandidate& candidate,
                                   const CandidateLoadOptions& options);

}  // namespace razuvod::rag::ingest
