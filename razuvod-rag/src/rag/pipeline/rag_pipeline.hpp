/*
 * Joins an embedder, a vector store, metadata rows and a reranker into one retriever. Ingest and
 * index calls go through a writer made for that call, while deletion works on the stores directly.
 * A query passes through embedding, nearest search, row lookup, reranking and optional snippets,
 * each step working on the hits the previous one left, and the first error ends the call.
 */
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error_stack/result.hpp"
#include "rag/chunker/chunker_config.hpp"
#include "rag/embedding/embedder.hpp"
#include "rag/metadata/sqlite_item_metadata_store.hpp"
#include "rag/pipeline/blank_query.hpp"
#include "rag/pipeline/ingest_documents.hpp"
#include "rag/pipeline/rag_retriever.hpp"
#include "rag/pipeline/resolve_hits.hpp"
#include "rag/pipeline/snippets.hpp"
#include "rag/pipeline/vector_only_writer.hpp"
#include "rag/reranker/reranker.hpp"
#include "rag/snippet/snippet_generator.hpp"
#include "rag/store/item_metadata_store.hpp"
#include "rag/store/vector_store.hpp"

namespace razuvod::rag {

// The retriever of a "vectorOnly" corpus: ingests chunks into a vector store and the item
// metadata store, answers by nearest-neighbour search completed from the metadata rows,
// reranked and given snippets. Keeps no state between calls.
template <class VectorStore, ItemMetadataStore MetadataStore = SqliteItemMetadataStore>
requires VectorStoreSetup<VectorStore> && VectorStoreWrite<VectorStore> &&
    VectorStoreRead<VectorStore>
class RagPipeline final : public RagRetriever {
  public:
    // The vector store, embedder and reranker are dereferenced without a check, so they must not
    // be null; only snippets may be.
    struct Parts {
        // Behind a pointer: a store with a lock of its own cannot move.
        std::unique_ptr<VectorStore> vectors;
        MetadataStore metadata;
        std::unique_ptr<Embedder> embedder;
        // Always present: a pass-through reranker when the corpus configures none.
        std::unique_ptr<Reranker> reranker;
        std::unique_ptr<SnippetGenerator> snippets{};
        ChunkerConfig chunker{};
        // Takes effect only with ingest_streaming; without it all chunks are flushed together at
        // the end. When absent, ingest_batch_size chooses.
        std::optional<std::size_t> ingest_batch{};
        bool ingest_streaming = false;
    };

    explicit RagPipeline(Parts parts) : parts_(std::move(parts)) {}

    Result<void> ensure_created() override { return writer().ensure_created(); }

    Result<void> ingest(std::vector<Document> documents) override {
        return ingest_with(documents, true);
    }
    Result<void> ingest_slice(std::vector<Document> documents) override {
        return ingest_with(documents, false);
    }
    Result<void> update_index() override { return writer().optimize_after_ingest(); }

    Result<std::vector<Hit>> retrieve(std::string_view query, std::size_t k) override {
        const std::optional<std::vector<float>> vector =
            RZ_TRY(query_vector(*parts_.embedder, query, k));
        // No vector means an empty answer, not an error, and neither store is asked.
        if (!vector) {
            return std::vector<Hit>{};
        }
        // Asks for exactly k hits, so reranking can reorder the nearest k but not bring in others:
        // with k 5, the sixth nearest chunk never reaches the reranker.
        std::vector<Hit> hits = RZ_TRY(parts_.vectors->nearest(*vector, k));
        // Comes before reranking, so the reranker is handed hits already completed from their
        // rows.
        RZ_TRY(resolve_hits_from_metadata(parts_.metadata, hits));
        // The reranker's order and count are final, as nothing below sorts or cuts the list.
        hits = RZ_TRY(parts_.reranker->rerank(query, hits));
        if (parts_.snippets) {
            add_snippets(*parts_.snippets, hits, query);
        }
        return hits;
    }

    Result<void> delete_by_doc_ids(std::span<const std::string> doc_ids) override {
        return delete_documents(*parts_.vectors, parts_.metadata, doc_ids);
    }

    // Asks the vector store alone, so a document that has only metadata rows is not listed.
    Result<DocIdSet> list_doc_ids() override { return parts_.vectors->list_doc_ids(); }

    VectorStore& vector_store() { return *parts_.vectors; }
    MetadataStore& metadata_store() { return parts_.metadata; }
    const Parts& parts() const { return parts_; }

  private:
    // The span views the vector that ingest or ingest_slice owns by value, which outlives this
    // call.
    Result<void> ingest_with(std::span<const Document> documents, bool update_index) {
        // Needs a name because ingest_documents takes the writer by non-const reference, which a
        // temporary cannot bind to.
        auto stores = writer();
        return ingest_documents(stores, *parts_.embedder, ingest_settings(parts_, update_index),
                                documents);
    }
    VectorOnlyWriter<VectorStore, MetadataStore> writer() {
        return {*parts_.vectors, parts_.metadata};
    }

    Parts parts_;
};

}  // namespace razuvod::rag
