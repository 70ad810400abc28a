#pragma once

#include <concepts>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "error_stack/result.hpp"
#include "rag/chunker/chunker.hpp"
#include "rag/chunker/chunker_config.hpp"
#include "rag/embedding/embedder.hpp"
#include "rag/pipeline/ingest_batch.hpp"
#include "rag/types/document.hpp"
#include "rag/types/document_references.hpp"

namespace razuvod::rag {

// Where an ingest writes: a pipeline's stores, in the pipeline's order.
template <class W>
concept IngestWriter = requires(W& writer, std::span<const std::string> doc_ids, IngestBatch batch,
                                std::vector<std::vector<float>> vectors) {
    { writer.ensure_created() } -> std::same_as<Result<void>>;
    // Removes every entry of these documents from every store.
    { writer.delete_documents(doc_ids) } -> std::same_as<Result<void>>;
    // Stores one embedded batch: vector i belongs to chunk i.
    { writer.write_batch(std::move(batch), std::move(vectors)) } -> std::same_as<Result<void>>;
    { writer.optimize_after_ingest() } -> std::same_as<Result<void>>;
};

// How one ingest cuts and batches its documents.
struct IngestSettings {
    const ChunkerConfig& chunker;
    std::optional<std::size_t> batch;
    // Writes a batch as soon as it is full; otherwise every chunk goes in one write at the end.
    bool streaming = false;
    // Brings the vector index up to date once something was written. Off for one slice of a
    // corpus ingested in slices: its owner asks for the index once, after the last.
    bool update_index = true;
};

// The settings of a pipeline whose parts hold the corpus's chunker and ingest batching.
template <class Parts>
IngestSettings ingest_settings(const Parts& parts, bool update_index) {
    return {.chunker = parts.chunker,
            .batch = parts.ingest_batch,
            .streaming = parts.ingest_streaming,
            .update_index = update_index};
}

namespace detail {

// Embeds and writes the buffered chunks, deleting the ingest's documents first when that has
// not happened yet. Nothing of the batch is written when its embedding fails.
template <IngestWriter W>
Result<bool> flush_batch(W& writer, Embedder& embedder, std::size_t dim, IngestBatch& buffers,
                         PendingDeletion& pending) {
    if (buffers.empty()) {
        return false;
    }
    std::vector<std::vector<float>> vectors = RZ_TRY(embed_batch(embedder, buffers, dim));
    if (!pending.done) {
        RZ_TRY(writer.delete_documents(pending.doc_ids));
        pending.done = true;
    }
    RZ_TRY(writer.write_batch(std::exchange(buffers, {}), std::move(vectors)));
    return true;
}

}  // namespace detail

// Replaces the documents in the writer's stores: chunks them, embeds the chunks in batches and
// writes them, the documents' old entries deleted before the first write (also when no
// document has a chunk), then updates the index as `settings` says. Not atomic: a failure
// leaves the batches written before it.
template <IngestWriter W>
Result<void> ingest_documents(W& writer, Embedder& embedder, const IngestSettings& settings,
                              std::span<const Document> documents) {
    RZ_TRY(writer.ensure_created());
    PendingDeletion pending;
    for (const Document& document : documents) {
        pending.doc_ids.push_back(document.id);
    }
    const std::size_t dim = embedder.dim();
    const std::size_t batch = ingest_batch_size(settings.batch, embedder);

    IngestBatch buffers;
    bool wrote = false;
    for (const Document& document : documents) {
        for (Chunk& chunk : RZ_TRY(chunk_text_with_spans(document.text, settings.chunker))) {
            std::string chunk_id = chunk_id_for(document.id, chunk.span);
            buffers.items.push_back(indexed_item_for_document_span(
                document, chunk_id, chunk.text, chunk.span.start, chunk.span.end));
            buffers.doc_ids.push_back(document.id);
            buffers.chunk_ids.push_back(std::move(chunk_id));
            buffers.texts.push_back(std::move(chunk.text));
            if (settings.streaming && buffers.size() >= batch) {
                wrote |= RZ_TRY(detail::flush_batch(writer, embedder, dim, buffers, pending));
            }
        }
    }
    wrote |= RZ_TRY(detail::flush_batch(writer, embedder, dim, buffers, pending));
    if (!pending.done) {
        RZ_TRY(writer.delete_documents(pending.doc_ids));
    }
    if (wrote && settings.update_index) {
        RZ_TRY(writer.optimize_after_ingest());
    }
    return {};
}

}  // namespace razuvod::rag
