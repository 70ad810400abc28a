#pragma once

#include <concepts>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "error_stack/result.hpp"
#include "rag/store/doc_id_set.hpp"
#include "rag/types/hit.hpp"

namespace razuvod::rag {

// What the pipelines need of a vector store, in three roles. Entries are keyed by chunk id;
// every vector has the store's dimension. Calls block until the store has answered.

template <class S>
concept VectorStoreSetup = requires(S& store) {
    // Creates the store's storage when missing.
    { store.ensure_created() } -> std::same_as<Result<void>>;
    // Called once at the end of an ingest that wrote anything.
    { store.optimize_after_ingest() } -> std::same_as<Result<void>>;
};

template <class S>
concept VectorStoreWrite = requires(S& store, std::span<const std::string> ids,
                                    std::span<const std::vector<float>> vectors) {
    // upsert(doc_ids, chunk_ids, vectors): entry i of each list is one chunk; an entry whose
    // chunk id is stored replaces the stored one.
    { store.upsert(ids, ids, vectors) } -> std::same_as<Result<void>>;
    { store.delete_by_doc_ids(ids) } -> std::same_as<Result<void>>;
};

template <class S>
concept VectorStoreRead = requires(S& store, std::span<const float> query, std::size_t k,
                                   std::span<const std::string> chunk_ids) {
    // At most k partial hits (ids, score, vector, placeholder reference), most similar first.
    { store.nearest(query, k) } -> std::same_as<Result<std::vector<Hit>>>;
    // One answer per requested id, in request order; absent for an id the store lacks.
    {
        store.get_vectors_by_chunk_ids(chunk_ids)
        } -> std::same_as<Result<std::vector<std::optional<std::vector<float>>>>>;
    { store.list_doc_ids() } -> std::same_as<Result<DocIdSet>>;
};

// The optimisation step of a store that has nothing to optimise.
struct NoOptimizeAfterIngest {
    Result<void> optimize_after_ingest() { return {}; }
};

}  // namespace razuvod::rag
