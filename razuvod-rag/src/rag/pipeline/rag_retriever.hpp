#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "error_stack/result.hpp"
#include "rag/store/doc_id_set.hpp"
#include "rag/types/document.hpp"
#include "rag/types/hit.hpp"

namespace razuvod::rag {

// The pipeline of one corpus, over its stores. Calls block until the stores have answered.
class RagRetriever {
  public:
    // Creates the corpus's stores when missing; repeatable.
    virtual Result<void> ensure_created() = 0;
    // Replaces every given document in all stores: the old chunks of their ids go first. Then
    // brings the vector index up to date.
    virtual Result<void> ingest(std::vector<Document> documents) = 0;
    // As ingest, the vector index left as it is: for one slice of a corpus ingested in slices,
    // whose owner calls update_index once after the last (a build over a large corpus takes
    // seconds, and no search runs between the slices).
    virtual Result<void> ingest_slice(std::vector<Document> documents) = 0;
    // Builds the vector index when a search could use it and it does not cover the stores as
    // they are.
    virtual Result<void> update_index() = 0;
    // Empty for k = 0 or a query of white space only.
    virtual Result<std::vector<Hit>> retrieve(std::string_view query, std::size_t k) = 0;
    virtual Result<void> delete_by_doc_ids(std::span<const std::string> doc_ids) = 0;
    virtual Result<DocIdSet> list_doc_ids() = 0;

    virtual ~RagRetriever() = default;
};

}  // namespace razuvod::rag
