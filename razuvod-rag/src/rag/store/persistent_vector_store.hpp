#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "error_stack/result.hpp"
#include "rag/store/doc_id_set.hpp"
#include "rag/store/memory_budget.hpp"
#include "rag/store/vector_search_policy.hpp"
#include "rag/store/vector_store.hpp"
#include "rag/types/hit.hpp"
#include "sqlite/connection.hpp"

namespace razuvod::rag {

class AnnIndex;
struct DocsMeta;
struct DocsTableCopy;

// The on-disk vector store of a corpus: the table "{table}.sqlite" in the folder `uri`, with
// its approximate index "{table}.faiss" and the index's sidecar "{table}.faiss.json" beside it.
// Every call opens its own connection, so one store may serve any number of threads; the
// write-ahead log lets searches go on while one writer writes. The only state kept between
// calls is the index last read, reused while its sidecar's write generation is the table's, and
// the rows last scanned exactly, reused while the table is the same one (its id) at the same
// write generation and row count, and kept only while they fit `copy_budget`, which every store
// of the process shares by default; beyond it the exact scan reads the file row by row.
class PersistentVectorStore {
  public:
    struct Paths {
        std::filesystem::path table;
        std::filesystem::path index;
        std::filesystem::path sidecar;
    };

    // `index_key_file` holds the installation's secret that keys the index checksums (created
    // on first use). The table name must be a plain name ([A-Za-z0-9_-]+, it names files) and
    // dim positive, else every call fails with RagError::Config.
    PersistentVectorStore(std::string uri, std::string table, std::int32_t dim,
                          VectorSearchPolicy policy, std::filesystem::path index_key_file,
                          sqlite::OpenOptions options = sqlite::OpenOptions::untrusted_file(),
                          MemoryBudget& copy_budget = table_copy_budget());
    ~PersistentVectorStore();
    PersistentVectorStore(PersistentVectorStore&&) noexcept;
    PersistentVectorStore& operator=(PersistentVectorStore&&) = delete;

    const Paths& paths() const { return paths_; }
    std::int32_t dim() const { return dim_; }
    const VectorSearchPolicy& policy() const { return policy_; }

    // Creates the table when missing; a table of another dimension fails with DimMismatch.
    Result<void> ensure_created();
    // One transaction: entry i replaces the row of chunk_ids[i] (keeping its rowid) or is
    // added. Lists of unequal length fail with LengthMismatch and a vector that is not `dim`
    // long with DimMismatch, before anything is opened.
    Result<void> upsert(std::span<const std::string> doc_ids,
                        std::span<const std::string> chunk_ids,
                        std::span<const std::vector<float>> vectors);
    // One transaction; an empty list touches nothing, a missing table is SQLite's error.
    Result<void> delete_by_doc_ids(std::span<const std::string> doc_ids);
    // Empty when the table was never created.
    Result<DocIdSet> list_doc_ids();
    // One answer per requested id, in request order, repeats included; an empty list touches
    // nothing, a missing table is SQLite's error.
    Result<std::vector<std::optional<std::vector<float>>>> get_vectors_by_chunk_ids(
        std::span<const std::string> chunk_ids);
    // At most k hits, best first, scored −(cosine distance) = cosine − 1 (0 for a zero vector);
    // equal scores by chunk id, NaN last. Exact unless the policy asks for the index at this
    // row count and the index is complete and genuine. A query that is not `dim` long fails
    // with DimMismatch before anything is opened; an allocation that fails is OutOfMemory.
    Result<std::vector<Hit>> nearest(std::span<const float> query, std::size_t k);
    // Builds the index when a search could use it (the policy's approximate modes at the
    // current row count) and the index on disk does not already cover the table as it is; a
    // failed build is logged as a warning and changes nothing.
    Result<void> optimize_after_ingest();

    // The search mode the next `nearest` would use; for tests and benchmarks.
    Result<SearchMode> effective_mode();

  private:
    struct IndexCache;

    Result<void> check_config() const;
    Result<sqlite::Connection> open() const;
    Result<const std::vector<std::uint8_t>*> index_key();
    Result<std::vector<Hit>> search(std::span<const float> query, std::size_t k);
    // The index when the sidecar matches the write generation and row count of `meta` and the
    // file its checksum; none otherwise, whatever is wrong with the files.
    std::shared_ptr<const AnnIndex> complete_index(const DocsMeta& meta);
    Result<void> build_index(sqlite::Connection& connection);
    // The rows of the table in the state `meta` (read in the caller's transaction), from memory
    // while they are current; none when they do not fit the copy budget.
    Result<std::shared_ptr<const DocsTableCopy>> table_copy(sqlite::Connection& connection,
                                                            const DocsMeta& meta);
    // Drops what is kept of the table after a write through this store: a table removed and
    // written again may come back to an earlier write generation.
    void forget_table_state();

    Paths paths_;
    std::string table_;
    std::int32_t dim_;
    VectorSearchPolicy policy_;
    std::filesystem::path index_key_file_;
    sqlite::OpenOptions options_;
    MemoryBudget* copy_budget_;
    std::unique_ptr<IndexCache> cache_;
};

static_assert(VectorStoreSetup<PersistentVectorStore> && VectorStoreWrite<PersistentVectorStore> &&
              VectorStoreRead<PersistentVectorStore>);

}  // namespace razuvod::rag
