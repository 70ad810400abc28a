#pragma once

#include <span>
#include <string>
#include <vector>

#include "error_stack/result.hpp"
#include "rag/pipeline/ingest_documents.hpp"
#include "rag/store/item_metadata_store.hpp"
#include "rag/store/vector_store.hpp"

namespace razuvod::rag {

// Removes documents from a vector store, then their rows one document after another from the
// metadata store.
template <class VectorStore, ItemMetadataStore MetadataStore>
requires VectorStoreWrite<VectorStore> Result<void> delete_documents(
    VectorStore& vectors, MetadataStore& metadata, std::span<const std::string> doc_ids) {
    RZ_TRY(vectors.delete_by_doc_ids(doc_ids));
    for (const std::string& doc_id : doc_ids) {
        RZ_TRY(metadata.delete_by_doc_id(doc_id));
    }
    return {};
}

// The stores of the vector-only pipeline as an ingest writes them: vectors before metadata
// rows, so a row never names a chunk the vector store lacks for longer than one batch.
template <class VectorStore, ItemMetadataStore MetadataStore>
requires VectorStoreSetup<VectorStore> && VectorStoreWrite<VectorStore>
struct VectorOnlyWriter {
    VectorStore& vectors;
    MetadataStore& metadata;

    Result<void> ensure_created() {
        RZ_TRY(vectors.ensure_created());
        return metadata.ensure_created();
    }
    Result<void> delete_documents(std::span<const std::string> doc_ids) {
        return rag::delete_documents(vectors, metadata, doc_ids);
    }
    Result<void> write_batch(IngestBatch batch, std::vector<std::vector<float>> embedded) {
        RZ_TRY(vectors.upsert(batch.doc_ids, batch.chunk_ids, embedded));
        return metadata.upsert_items(batch.items);
    }
    Result<void> optimize_after_ingest() { return vectors.optimize_after_ingest(); }
};

}  // namespace razuvod::rag
