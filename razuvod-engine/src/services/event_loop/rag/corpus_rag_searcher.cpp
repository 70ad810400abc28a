/*
 * Adapts the library's corpus searcher to the retrieval loop's interface and supplies the factory
 * that builds it. Each factory call asks the locator for the key file, creates the library
 * searcher from the configuration and that path, and wraps it. A failure at either step is
 * returned as the factory's own, so no half-built searcher gets out. The wrapper holds no state
 * besides the library searcher, and errors and counts pass through unchanged.
 */
#include "services/event_loop/rag/corpus_rag_searcher.hpp"

#include <utility>

#include "env/data_dir.hpp"
#include "error/engine_error.hpp"

namespace razuvod::engine {

void CorpusRagSearcher::with_augmenter(std::unique_ptr<rag::QueryAugmenter> augmenter) {
    // Attaches in place; the answer is the searcher itself.
    static_cast<void>(std::move(searcher_).with_augmenter(std::move(augmenter)));
}

void CorpusRagSearcher::with_rewriter(std::unique_ptr<rag::QueryRewriter> rewriter) {
    static_cast<void>(std::move(searcher_).with_rewriter(std::move(rewriter)));
}

void CorpusRagSearcher::set_history_concat(rag::HistoryConcatConfig history_concat) {
    searcher_.history_concat = std::move(history_concat);
}

Result<void> CorpusRagSearcher::ensure_created() {
    return searcher_.ensure_created();
}

Result<std::vector<rag::Hit>> CorpusRagSearcher::retrieve(std::string_view query,
                                                          std::size_t top_k) {
    return searcher_.retrieve(query, top_k);
}

Result<std::vector<rag::Hit>> CorpusRagSearcher::retrieve_with_history(
    std::string_view query, std::span<const rag::HistoryTurn> history, std::size_t top_k) {
    return searcher_.retrieve_with_history(query, history, top_k);
}

Result<std::size_t> CorpusRagSearcher::ingest_source(VecSource& source, rag::IngestScope scope) {
    return searcher_.ingest_source(source, scope);
}

Result<std::size_t> CorpusRagSearcher::prune_sources(std::span<const std::string> kept_paths) {
    return searcher_.prune_sources(kept_paths);
}

Result<void> CorpusRagSearcher::update_index() {
    return searcher_.update_index();
}

// Only names the file, without checking that it exists. A missing folder becomes NotAvailable, so
// a build stops before the library searcher is created; a folder of /data gives
// /data/rag_index.key.
Result<std::filesystem::path> index_key_file_in_data_folder() {
    const std::optional<std::filesystem::path> folder = RZ_TRY(env::branch_data_dir());
    if (!folder) {
        return fail(EngineError::not_available("data folder"));
    }
    return *folder / "rag_index.key";
}

RagSearcherFactory corpus_searcher_factory(IndexKeyFileLocator locate_key) {
    // The closure owns the locator, so the factory can outlive this call and be used repeatedly.
    // Each call gets a fresh path, which it can therefore move away.
    return [locate_key = std::move(locate_key)](
               const rag::RagConfig& config) -> Result<std::unique_ptr<RagSearcher>> {
        std::filesystem::path key_file = RZ_TRY(locate_key());
        rag::RagCorpusSearcher searcher =
            RZ_TRY(rag::RagCorpusSearcher::create(config, std::move(key_file)));
        return std::make_unique<CorpusRagSearcher>(std::move(searcher));
    };
}

}  // namespace razuvod::engine
