#pragma once

#include <concepts>
#include <cstddef>
#include <string_view>
#include <vector>

#include "error_stack/result.hpp"
#include "rag/ingest/document_source.hpp"
#include "rag/types/hit.hpp"

namespace razuvod::rag {

// A source with nothing but the shape of one, to state what a searcher accepts.
struct DocumentSourceArchetype {
    Result<std::vector<Document>> load_documents();
};
static_assert(DocumentSource<DocumentSourceArchetype>);

// The search and ingestion of one corpus. Calls block until the corpus has answered.
template <class S>
concept CorpusSearcher = requires(S& searcher, std::string_view query, std::size_t top_k,
                                  DocumentSourceArchetype& source) {
    { searcher.ensure_created() } -> std::same_as<Result<void>>;
    { searcher.retrieve(query, top_k) } -> std::same_as<Result<std::vector<Hit>>>;
    // Takes any DocumentSource; answers the number of documents handed to the pipeline.
    { searcher.ingest_source(source) } -> std::same_as<Result<std::size_t>>;
};

}  // namespace razuvod::rag
