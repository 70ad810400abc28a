#pragma once

#include <filesystem>
#include <functional>

#include "rag/searcher/rag_corpus_searcher.hpp"
#include "services/event_loop/rag/rag_searcher.hpp"

namespace razuvod::engine {

// The retrieval library's corpus searcher behind the loop's interface.
class CorpusRagSearcher final : public RagSearcher {
  public:
    explicit CorpusRagSearcher(rag::RagCorpusSearcher searcher) : searcher_(std::move(searcher)) {}

    void with_augmenter(std::unique_ptr<rag::QueryAugmenter> augmenter) override;
    void with_rewriter(std::unique_ptr<rag::QueryRewriter> rewriter) override;
    void set_history_concat(rag::HistoryConcatConfig history_concat) override;
    Result<void> ensure_created() override;
    Result<std::vector<rag::Hit>> retrieve(std::string_view query, std::size_t top_k) override;
    Result<std::vector<rag::Hit>> retrieve_with_history(std::string_view query,
                                                        std::span<const rag::HistoryTurn> history,
                                                        std::size_t top_k) override;
    Result<std::size_t> ingest_source(VecSource& source, rag::IngestScope scope) override;
    Result<std::size_t> prune_sources(std::span<const std::string> kept_paths) override;
    Result<void> update_index() override;

  private:
    rag::RagCorpusSearcher searcher_;
};

// Where the installation key of the vector indexes lies; asked at each build, so the data
// folder need not exist before the first corpus is opened.
using IndexKeyFileLocator = std::function<Result<std::filesystem::path>()>;

// The data folder's "rag_index.key".
Result<std::filesystem::path> index_key_file_in_data_folder();

// Builds RagCorpusSearcher::create's searchers with the key `locate_key` gives.
RagSearcherFactory corpus_searcher_factory(
    IndexKeyFileLocator locate_key = index_key_file_in_data_folder);

}  // namespace razuvod::engine
