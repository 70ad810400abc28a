#pragma once

#include <span>
#include <string>
#include <utility>
#include <vector>

#include "error_stack/result.hpp"
#include "rag/pipeline/ingest_documents.hpp"
#include "rag/store/item_metadata_store.hpp"
#include "rag/store/lexical_store.hpp"
#include "rag/store/vector_store.hpp"

namespace razuvod::rag {

// Removes documents from the vector store, then from the full-text store, then their rows one
// document after another from the metadata store; the first failure ends it.
template <class VectorStore, class LexicalStore, ItemMetadataStore MetadataStore>
requires VectorStoreWrite<VectorStore> && LexicalStoreWrite<LexicalStore> Result<void>
delete_hybrid_documents(VectorStore& vectors, LexicalStore& lexical, MetadataStore& metadata,
                        std::span<const std::string> doc_ids) {
    RZ_TRY(vectors.delete_by_doc_ids(doc_ids));
    RZ_TRY(lexical.delete_by_doc_ids(doc_ids));
    for (const std::string& doc_id : doc_ids) {
        RZ_TRY(metadata.delete_by_doc_id(doc_id));
    }
    return {};
}

// The stores of the hybrid pipeline as an ingest writes them: each batch goes to the vector
// and the full-text store (both writes run to their end), and to the metadata rows only when
// both succeeded, so a row never names a chunk a store lacks for longer than one batch.
template <class VectorStore, class LexicalStore, ItemMetadataStore MetadataStore>
requires VectorStoreSetup<VectorStore> && VectorStoreWrite<VectorStore> &&
    LexicalStoreSetup<LexicalStore> && LexicalStoreWrite<LexicalStore>
struct HybridWriter {
    VectorStore& vectors;
    LexicalStore& lexical;
    MetadataStore& metadata;

    Result<void> ensure_created() {
        RZ_TRY(vectors.ensure_created());
        RZ_TRY(lexical.ensure_created());
        return metadata.ensure_created();
    }
    Result<void> delete_documents(std::span<const std::string> doc_ids) {
        return delete_hybrid_documents(vectors, lexical, metadata, doc_ids);
    }
    Result<void> write_batch(IngestBatch batch, std::vector<std::vector<float>> embedded) {
        Result<void> vector_write = vectors.upsert(batch.doc_ids, batch.chunk_ids, embedded);
        Result<void> text_write = lexical.upsert(batch.chunk_ids, batch.texts, batch.doc_ids);
        RZ_TRY(std::move(vector_write));
        RZ_TRY(std::move(text_write));
        return metadata.upsert_items(batch.items);
    }
    Result<void> optimize_after_ingest() { return vectors.optimize_after_ingest(); }
};

}  // namespace razuvod::rag
