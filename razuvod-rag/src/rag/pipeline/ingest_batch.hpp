#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "rag/chunker/chunker.hpp"
#include "rag/embedding/embedder.hpp"
#include "rag/types/indexed_item.hpp"

namespace razuvod::rag {

// The chunks of one ingest waiting to be written: entry i of each list is one chunk.
struct IngestBatch {
    std::vector<std::string> doc_ids;
    std::vector<std::string> chunk_ids;
    std::vector<std::string> texts;
    std::vector<IndexedItem> items;

    std::size_t size() const { return chunk_ids.size(); }
    bool empty() const { return chunk_ids.empty(); }
};

// The documents of one ingest whose old entries go before its first write.
struct PendingDeletion {
    std::vector<std::string> doc_ids;
    bool done = false;
};

// "{doc_id}::char:{start}-{end}": the key every store keeps a chunk under.
std::string chunk_id_for(const std::string& doc_id, const Span& span);

// The configured batch, else the embedder's preferred one, else 64; never 0.
std::size_t ingest_batch_size(std::optional<std::size_t> configured, const Embedder& embedder);

// Embeds the batch's texts in one call; a vector whose length is not `dim` is DimMismatch.
Result<std::vector<std::vector<float>>> embed_batch(Embedder& embedder, const IngestBatch& batch,
                                                    std::size_t dim);

}  // namespace razuvod::rag
