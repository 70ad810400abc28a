#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error_stack/result.hpp"
#include "rag/config/rag_config.hpp"
#include "rag/query_rewrite/query_augmenter.hpp"
#include "rag/query_rewrite/query_rewriter.hpp"
#include "rag/searcher/ingest_scope.hpp"
#include "rag/types/document.hpp"
#include "rag/types/history_concat_config.hpp"
#include "rag/types/history_turn.hpp"
#include "rag/types/hit.hpp"

namespace razuvod::engine {

// A document source over the documents of one ingest request: it hands them over once.
class VecSource {
  public:
    explicit VecSource(std::vector<rag::Document> documents) : documents_(std::move(documents)) {}

    Result<std::vector<rag::Document>> load_documents() { return std::move(documents_); }

  private:
    std::vector<rag::Document> documents_;
};

// The corpus searcher as the "RAG" loop uses it: the query transformers and the history
// setting are attached once after the build, then the loop ensures its stores and searches and
// ingests through it. Calls block until the corpus has answered.
class RagSearcher {
  public:
    virtual void with_augmenter(std::unique_ptr<rag::QueryAugmenter> augmenter) = 0;
    virtual void with_rewriter(std::unique_ptr<rag::QueryRewriter> rewriter) = 0;
    virtual void set_history_concat(rag::HistoryConcatConfig history_concat) = 0;

    // Creates or opens the corpus's stores.
    virtual Result<void> ensure_created() = 0;
    virtual Result<std::vector<rag::Hit>> retrieve(std::string_view query, std::size_t top_k) = 0;
    // The query rewritten from `history` (oldest turn first) or joined with it, then retrieve.
    virtual Result<std::vector<rag::Hit>> retrieve_with_history(
        std::string_view query, std::span<const rag::HistoryTurn> history, std::size_t top_k) = 0;
    // Answers the number of documents handed to the corpus's pipeline.
    virtual Result<std::size_t> ingest_source(VecSource& source, rag::IngestScope scope) = 0;
    // Removes every recorded file not in `kept_paths`; answers the number of documents removed.
    virtual Result<std::size_t> prune_sources(std::span<const std::string> kept_paths) = 0;
    // Brings the corpus's vector index up to date once a job's slices are in.
    virtual Result<void> update_index() = 0;

    virtual ~RagSearcher() = default;
};

// Builds the searcher of the corpus a configuration describes, its stores not yet touched.
using RagSearcherFactory =
    std::function<Result<std::unique_ptr<RagSearcher>>(const rag::RagConfig& config)>;

}  // namespace razuvod::engine
