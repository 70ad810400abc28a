/*
 * Answers searches over one corpus by querying a retriever and fusing what it returns. A question
 * with history may first be rewritten or joined with earlier turns, and each of these paths ends
 * in retrieve. That step may widen the query into several, fetches one list for each, fuses the
 * lists and fills in missing source ids from the record beside the manifest. A failed rewrite or
 * augmentation is logged and the original query is used, whereas a failed retrieval is returned.
 */
#include "rag/searcher/rag_corpus_searcher.hpp"

#include <string>
#include <utility>

#include "log/log.hpp"
#include "rag/fusion/rrf.hpp"
#include "rag/pipeline/blank_query.hpp"
#include "rag/query_rewrite/previous_user_turn.hpp"
#include "rag/searcher/doc_meta_store.hpp"
#include "rag/searcher/log_target.hpp"
#include "rag/types/history_concat_query.hpp"

namespace razuvod::rag {
namespace {

constexpr std::size_t FUSION_K = 60;
constexpr std::string_view DEFAULT_MANIFEST = "./rag_index/fulltext/rag_manifest.json";

}  // namespace

RagCorpusSearcher::RagCorpusSearcher(const RagConfig& config,
                                     std::unique_ptr<RagRetriever> retriever)
    : ingest_skip_existing_(config.ingest_skip_existing),
      retriever_(std::move(retriever)),
      held_databases_(config) {
    if (config.ingest_manifest_path) {
        manifest_path_ = std::filesystem::path(*config.ingest_manifest_path);
    }
}

Result<RagCorpusSearcher> RagCorpusSearcher::create(RagConfig config,
                                                    std::filesystem::path index_key_file) {
    // The configuration is passed on without a move, because the constructor still reads it on the
    // next line.
    auto retriever = RZ_TRY(RagConfig::build(config, std::move(index_key_file)));
    return RagCorpusSearcher(config, std::move(retriever));
}

// Works on a temporary or moved searcher and returns a reference to that same object, so the
// result of a chain has to be moved into a variable before the temporary ends.
RagCorpusSearcher&& RagCorpusSearcher::with_rewriter(std::unique_ptr<QueryRewriter> rewriter) && {
    rewriter_ = std::move(rewriter);
    return std::move(*this);
}

RagCorpusSearcher&& RagCorpusSearcher::with_augmenter(
    std::unique_ptr<QueryAugmenter> augmenter) && {
    augmenter_ = std::move(augmenter);
    return std::move(*this);
}

Result<void> RagCorpusSearcher::ensure_created() {
    return retriever_->ensure_created();
}

Result<std::vector<std::string>> RagCorpusSearcher::queries_for(std::string_view query) {
    if (!augmenter_) {
        return std::vector<std::string>{std::string(query)};
    }
    Result<std::vector<std::string>> augmented = augmenter_->augment(query);
    if (augmented) {
        // Taken as it stands: the original query is searched only if the augmenter returned it
        // too.
        return std::move(*augmented);
    }
    RZ_WARN(SEARCHER_LOG_TARGET, (log::Fields{{"error", augmented.error().to_string()}}),
            "RAG query augmentation failed; falling back to the original query");
    return std::vector<std::string>{std::string(query)};
}

Result<std::vector<Hit>> RagCorpusSearcher::retrieve(std::string_view query, std::size_t top_k) {
    // Returns before the augmenter or the retriever is called.
    if (top_k == 0 || is_blank_query(query)) {
        return std::vector<Hit>{};
    }
    const std::vector<std::string> queries = RZ_TRY(queries_for(query));
    std::vector<std::vector<Hit>> lists;
    lists.reserve(queries.size());
    for (const std::string& each : queries) {
        // An error for one query ends the search, and lists already fetched are discarded.
        lists.push_back(RZ_TRY(retriever_->retrieve(each, top_k)));
    }
    // Fused also for one query, so every score is a fusion score.
    std::vector<Hit> hits = rrf_fuse_internal(lists, {}, FUSION_K, top_k);
    fill_source_ids(hits);
    return hits;
}

void RagCorpusSearcher::fill_source_ids(std::vector<Hit>& hits) const {
    if (!manifest_path_) {
        return;
    }
    // Read once per search and not kept, so a record saved in between counts from the next search
    // on.
    const searcher::DocMetaStoreFile store =
        searcher::load_doc_meta_store(searcher::doc_meta_store_path(*manifest_path_));
    for (Hit& hit : hits) {
        // An id the hit already carries wins over the one in the record.
        if (hit.source_id) {
            continue;
        }
        if (const auto found = store.doc_source_ids.find(hit.doc_id);
            found != store.doc_source_ids.end()) {
            hit.source_id = found->second;
        }
    }
}

Result<std::vector<Hit>> RagCorpusSearcher::retrieve_with_history(
    std::string_view query, std::span<const HistoryTurn> history, std::size_t top_k) {
    // Without an earlier user turn the rewriter is not called, and control goes on to the
    // concatenation check below.
    if (rewriter_ && query_rewrite::has_previous_user_turn(history)) {
        Result<std::string> rewritten = rewriter_->rewrite(query, history);
        if (!rewritten) {
            RZ_WARN(SEARCHER_LOG_TARGET, (log::Fields{{"error", rewritten.error().to_string()}}),
                    "クエリ書き換えに失敗したため、元クエリで検索します");
            // After a failed or blank rewrite the plain query is searched; concatenation is not
            // tried.
            return retrieve(query, top_k);
        }
        if (is_blank_query(*rewritten)) {
            return retrieve(query, top_k);
        }
        return retrieve(*rewritten, top_k);
    }
    if (history_concat) {
        return retrieve(build_history_concat_query(std::string(query), history, *history_concat),
                        top_k);
    }
    return retrieve(query, top_k);
}

std::filesystem::path RagCorpusSearcher::default_manifest_path() const {
    // The fallback is a relative path, so it depends on the working directory.
    return manifest_path_.value_or(std::filesystem::path(DEFAULT_MANIFEST));
}

}  // namespace razuvod::rag
