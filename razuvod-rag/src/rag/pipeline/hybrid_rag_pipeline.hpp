#pragma once

#include <algorithm>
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
#include "rag/fusion/mmr.hpp"
#include "rag/fusion/rrf.hpp"
#include "rag/fusion/score_order.hpp"
#include "rag/lexical/lexical_mode.hpp"
#include "rag/metadata/sqlite_item_metadata_store.hpp"
#include "rag/pipeline/blank_query.hpp"
#include "rag/pipeline/hybrid_writer.hpp"
#include "rag/pipeline/ingest_documents.hpp"
#include "rag/pipeline/rag_retriever.hpp"
#include "rag/pipeline/resolve_hits.hpp"
#include "rag/pipeline/snippets.hpp"
#include "rag/reranker/reranker.hpp"
#include "rag/snippet/snippet_generator.hpp"
#include "rag/store/item_metadata_store.hpp"
#include "rag/store/lexical_store.hpp"
#include "rag/store/vector_store.hpp"

namespace razuvod::rag {

// Fills in the vectors of the hits that lack one from the vector store, asked once with their
// chunk ids in list order; hits the store does not know stay without one.
template <class VectorStore>
requires VectorStoreRead<VectorStore> Result<void> attach_vectors(VectorStore& vectors,
                                                                  std::vector<Hit>& hits) {
    std::vector<std::size_t> positions;
    std::vector<std::string> chunk_ids;
    for (std::size_t i = 0; i < hits.size(); ++i) {
        if (!hits[i].vector) {
            positions.push_back(i);
            chunk_ids.push_back(hits[i].chunk_id);
        }
    }
    if (positions.empty()) {
        return {};
    }
    auto found = RZ_TRY(vectors.get_vectors_by_chunk_ids(chunk_ids));
    for (std::size_t j = 0; j < positions.size() && j < found.size(); ++j) {
        if (found[j]) {
            hits[positions[j]].vector = std::move(found[j]);
        }
    }
    return {};
}

// The retriever of a "hybrid" corpus: ingests chunks into a vector store, a full-text store
// and the item metadata store, and answers by searching the vectors and the full text, fusing
// the ranked lists by reciprocal rank, reranking, optionally diversifying by maximal marginal
// relevance, and adding snippets. Keeps no state between calls.
template <class VectorStore, class LexicalStore,
          ItemMetadataStore MetadataStore = SqliteItemMetadataStore>
requires VectorStoreSetup<VectorStore> && VectorStoreWrite<VectorStore> &&
    VectorStoreRead<VectorStore> && LexicalStoreSetup<LexicalStore> &&
    LexicalStoreWrite<LexicalStore> && LexicalStoreRead<LexicalStore>
class HybridRagPipeline final : public RagRetriever {
  public:
    static constexpr std::size_t DEFAULT_RRF_K = 60;
    static constexpr std::size_t DEFAULT_CANDIDATE_MULTIPLIER = 3;

    struct Parts {
        // Behind pointers: a store with a lock of its own cannot move.
        std::unique_ptr<VectorStore> vectors;
        std::unique_ptr<LexicalStore> lexical;
        MetadataStore metadata;
        std::unique_ptr<Embedder> embedder;
        // Always present: a pass-through reranker when the corpus configures none.
        std::unique_ptr<Reranker> reranker;
        std::unique_ptr<SnippetGenerator> snippets{};
        ChunkerConfig chunker{};
        std::optional<std::size_t> ingest_batch{};
        bool ingest_streaming = false;
        // Absent: no diversity selection.
        std::optional<float> mmr_lambda{};
        std::optional<std::size_t> mmr_candidate_multiplier{};
        std::size_t rrf_k = DEFAULT_RRF_K;
        LexicalMode lexical_mode = LexicalMode::SurfaceOnly;
    };

    explicit HybridRagPipeline(Parts parts) : parts_(std::move(parts)) {}

    Result<void> ensure_created() override { return writer().ensure_created(); }

    Result<void> ingest(std::vector<Document> documents) override {
        return ingest_with(documents, true);
    }
    Result<void> ingest_slice(std::vector<Document> documents) override {
        return ingest_with(documents, false);
    }
    Result<void> update_index() override { return writer().optimize_after_ingest(); }

    Result<std::vector<Hit>> retrieve(std::string_view query, std::size_t top_k) override {
        const std::optional<std::vector<float>> vector =
            RZ_TRY(query_vector(*parts_.embedder, query, top_k));
        if (!vector) {
            return std::vector<Hit>{};
        }
        const std::size_t candidates =
            top_k * parts_.mmr_candidate_multiplier.value_or(DEFAULT_CANDIDATE_MULTIPLIER);

        // Every search runs to its end before any result is looked at; the first failure in
        // the order vector, surface, reading is the one reported.
        Result<std::vector<Hit>> by_vector = parts_.vectors->nearest(*vector, candidates);
        Result<std::vector<Hit>> by_surface = parts_.lexical->search(query, candidates);
        Result<std::vector<Hit>> by_reading = std::vector<Hit>{};
        if (parts_.lexical_mode == LexicalMode::SurfaceAndYomi) {
            by_reading = parts_.lexical->search_yomi(query, candidates);
        }
        std::vector<Hit> vector_hits = RZ_TRY(std::move(by_vector));
        std::vector<Hit> surface_hits = RZ_TRY(std::move(by_surface));
        std::vector<Hit> reading_hits = RZ_TRY(std::move(by_reading));

        RZ_TRY(resolve_hits_from_metadata(parts_.metadata, vector_hits));
        RZ_TRY(resolve_hits_from_metadata(parts_.metadata, surface_hits));
        RZ_TRY(resolve_hits_from_metadata(parts_.metadata, reading_hits));
        if (parts_.mmr_lambda) {
            RZ_TRY(attach_vectors(*parts_.vectors, surface_hits));
            RZ_TRY(attach_vectors(*parts_.vectors, reading_hits));
        }

        const NamedHitList lists[] = {
            {"vector", vector_hits}, {"bm25_surface", surface_hits}, {"bm25_yomi", reading_hits}};
        std::vector<Hit> fused = rrf_fuse_named(lists, parts_.rrf_k, candidates);
        std::vector<Hit> hits = RZ_TRY(parts_.reranker->rerank(query, fused));
        if (parts_.mmr_lambda) {
            hits = mmr_select(hits, top_k, *parts_.mmr_lambda);
        } else {
            std::ranges::stable_sort(hits, [](const Hit& a, const Hit& b) {
                return score_ranks_before(a.score, b.score);
            });
            hits.resize(std::min(hits.size(), top_k));
        }
        if (parts_.snippets) {
            add_snippets(*parts_.snippets, hits, query);
        }
        return hits;
    }

    Result<void> delete_by_doc_ids(std::span<const std::string> doc_ids) override {
        return writer().delete_documents(doc_ids);
    }

    Result<DocIdSet> list_doc_ids() override {
        DocIdSet doc_ids = RZ_TRY(parts_.vectors->list_doc_ids());
        DocIdSet lexical = RZ_TRY(parts_.lexical->list_doc_ids());
        doc_ids.insert(lexical.begin(), lexical.end());
        return doc_ids;
    }

    VectorStore& vector_store() { return *parts_.vectors; }
    LexicalStore& lexical_store() { return *parts_.lexical; }
    MetadataStore& metadata_store() { return parts_.metadata; }
    const Parts& parts() const { return parts_; }

  private:
    Result<void> ingest_with(std::span<const Document> documents, bool update_index) {
        auto stores = writer();
        return ingest_documents(stores, *parts_.embedder, ingest_settings(parts_, update_index),
                                documents);
    }
    HybridWriter<VectorStore, LexicalStore, MetadataStore> writer() {
        return {*parts_.vectors, *parts_.lexical, parts_.metadata};
    }

    Parts parts_;
};

}  // namespace razuvod::rag
