#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "error_stack/result.hpp"
#include "rag/store/doc_id_set.hpp"
#include "rag/store/vector_store.hpp"
#include "rag/sync/poisonable_mutex.hpp"
#include "rag/types/hit.hpp"

namespace razuvod::rag {

// The vector store of a corpus that lives in memory: every chunk vector kept in process memory,
// searched by brute-force cosine similarity. Safe to share between threads: each call holds
// one lock for its whole work.
class MemoryStore : public NoOptimizeAfterIngest {
  public:
    // Every stored and query vector must have `dim` floats.
    explicit MemoryStore(std::size_t dim) : dim_(dim) {}

    std::size_t dim() const { return dim_; }

    // Nothing to create.
    Result<void> ensure_created() { return {}; }
    // Stores entry i of the three lists, replacing the entry of a stored chunk id in place. The
    // lists must have equal length and the vectors `dim` floats, else nothing is stored.
    Result<void> upsert(std::span<const std::string> doc_ids,
                        std::span<const std::string> chunk_ids,
                        std::span<const std::vector<float>> vectors);
    // Removes the entries of these documents; the others keep their order.
    Result<void> delete_by_doc_ids(std::span<const std::string> doc_ids);
    // The k entries most similar to `query`, as partial hits; equal scores in insertion order.
    Result<std::vector<Hit>> nearest(std::span<const float> query, std::size_t k);
    Result<std::vector<std::optional<std::vector<float>>>> get_vectors_by_chunk_ids(
        std::span<const std::string> chunk_ids);
    Result<DocIdSet> list_doc_ids();

  private:
    // Entry i is doc_ids[i], chunk_ids[i], vectors[i], in insertion order; `index` maps each
    // chunk id to its entry.
    struct Entries {
        std::vector<std::string> doc_ids;
        std::vector<std::string> chunk_ids;
        std::vector<std::vector<float>> vectors;
        std::unordered_map<std::string, std::size_t> index;
    };

    Result<void> check_dim(std::size_t got) const;

    std::size_t dim_;
    PoisonableMutex mutex_;
    Entries entries_;  // guarded by mutex_
};

static_assert(VectorStoreSetup<MemoryStore> && VectorStoreWrite<MemoryStore> &&
              VectorStoreRead<MemoryStore>);

}  // namespace razuvod::rag
