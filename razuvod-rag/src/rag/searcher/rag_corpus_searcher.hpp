#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "error_stack/result.hpp"
#include "rag/config/rag_config.hpp"
#include "rag/ingest/document_source.hpp"
#include "rag/ingest/manifest/manifest.hpp"
#include "rag/pipeline/rag_retriever.hpp"
#include "rag/query_rewrite/query_augmenter.hpp"
#include "rag/query_rewrite/query_rewriter.hpp"
#include "rag/searcher/doc_meta_store_file.hpp"
#include "rag/searcher/held_databases.hpp"
#include "rag/searcher/ingest_scope.hpp"
#include "rag/searcher/saved_copy.hpp"
#include "rag/types/history_concat_config.hpp"
#include "rag/types/history_turn.hpp"
#include "rag/types/hit.hpp"

namespace razuvod::rag {

// One corpus as the rest of the system uses it: its pipeline, with query augmentation,
// conditional rewriting or history concatenation in front and the source ids of
// "doc_meta.json" filled into the hits. Calls block until the corpus has answered.
class RagCorpusSearcher {
  public:
    // The searcher of the corpus `config` describes, over `retriever`, its pipeline.
    RagCorpusSearcher(const RagConfig& config, std::unique_ptr<RagRetriever> retriever);

    // The searcher of the corpus `config` describes, over the pipeline RagConfig::build makes
    // of it; build's error as it is.
    static Result<RagCorpusSearcher> create(RagConfig config, std::filesystem::path index_key_file);

    RagCorpusSearcher&& with_rewriter(std::unique_ptr<QueryRewriter> rewriter) &&;
    RagCorpusSearcher&& with_augmenter(std::unique_ptr<QueryAugmenter> augmenter) &&;

    // Set by the owner from the configuration's "historyConcat".
    std::optional<HistoryConcatConfig> history_concat{};

    Result<void> ensure_created();

    // The fused hits of every query the question gives, at most `top_k`; none for a `top_k` of
    // 0 or a blank query. A failed augmentation searches the question alone, with a WARN.
    Result<std::vector<Hit>> retrieve(std::string_view query, std::size_t top_k);

    // As retrieve, with the query rewritten from the conversation when a rewriter is attached
    // and the user spoke before (a failed or blank rewrite searches the question as asked),
    // else joined with the history when history_concat is set.
    Result<std::vector<Hit>> retrieve_with_history(std::string_view query,
                                                   std::span<const HistoryTurn> history,
                                                   std::size_t top_k);

    // The manifest this corpus's ingestion keeps; the default configuration's without one.
    std::filesystem::path default_manifest_path() const;

    bool ingest_skip_existing() const { return ingest_skip_existing_; }

    // Brings the corpus up to date with `source`'s documents and answers how many were handed to
    // the pipeline. With the corpus's manifest on, only new, changed or unstored files are
    // ingested; `scope` says whether files the source does not bring count as removed. A
    // complete source brings the vector index up to date; a partial one leaves that to
    // update_index, once its owner has brought every slice.
    template <DocumentSource S>
    Result<std::size_t> ingest_source(S& source, IngestScope scope = IngestScope::Complete) {
        std::vector<Document> documents = RZ_TRY(source.load_documents());
        return ingest_documents(std::move(documents), scope);
    }

    // As ingest_source, over documents already loaded.
    Result<std::size_t> ingest_documents(std::vector<Document> documents, IngestScope scope);

    // Removes from the corpus (stores and manifest) every file the manifest records that is not
    // in `kept_paths` (paths as the documents' "source_path" metadata); answers the number of
    // documents deleted.
    Result<std::size_t> prune_sources(std::span<const std::string> kept_paths);

    // Builds the vector index when a search could use it and it does not cover the corpus as it
    // is: after the last slice (and prune) of an ingestion in slices. The corpus's files, held
    // open since the first slice, are closed.
    Result<void> update_index();

  private:
    Result<std::vector<std::string>> queries_for(std::string_view query);
    void fill_source_ids(std::vector<Hit>& hits) const;
    // Records the source id of every document in "doc_meta.json" beside the manifest.
    void record_source_ids(const std::vector<Document>& documents);
    // The manifest at `path`: as last saved while the file is unchanged, else as read.
    ingest::Manifest read_manifest(const std::filesystem::path& path);
    // Hands the documents to the pipeline, their source ids recorded first; a partial scope
    // leaves the index as it is.
    Result<std::size_t> ingest_all(std::vector<Document> documents, IngestScope scope);

    std::optional<std::filesystem::path> manifest_path_;
    bool ingest_skip_existing_ = false;
    std::unique_ptr<RagRetriever> retriever_;
    // Open from the first partial ingestion to update_index.
    searcher::HeldDatabases held_databases_;
    // The manifest and "doc_meta.json" as this searcher last saved them.
    searcher::SavedCopy<ingest::Manifest> saved_manifest_;
    searcher::SavedCopy<searcher::DocMetaStoreFile> saved_doc_meta_;
    std::unique_ptr<QueryAugmenter> augmenter_;
    std::unique_ptr<QueryRewriter> rewriter_;
};

}  // namespace razuvod::rag
