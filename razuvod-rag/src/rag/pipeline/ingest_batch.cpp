/*
 * Supplies the steps an ingest repeats per batch: naming chunks, sizing the batch and embedding
 * it.
 */
#include "rag/pipeline/ingest_batch.hpp"

#include <algorithm>
#include <string_view>

#include "error_stack/result.hpp"
#include "rag/error/rag_error.hpp"

namespace razuvod::rag {

namespace {
constexpr std::size_t DEFAULT_INGEST_BATCH = 64;
}

// Document "a" with a span from 0 to 120 gives "a::char:0-120"; the same document and span always
// give the same id.
std::string chunk_id_for(const std::string& doc_id, const Span& span) {
    return doc_id + "::char:" + std::to_string(span.start) + "-" + std::to_string(span.end);
}

std::size_t ingest_batch_size(std::optional<std::size_t> configured, const Embedder& embedder) {
    const std::size_t batch = configured.or_else([&] { return embedder.preferred_batch(); })
                                  .value_or(DEFAULT_INGEST_BATCH);
    // A configured 0 counts as a value, so it skips the embedder's preference and ends up as 1.
    return std::max<std::size_t>(batch, 1);
}

Result<std::vector<std::vector<float>>> embed_batch(Embedder& embedder, const IngestBatch& batch,
                                                    std::size_t dim) {
    const std::vector<std::string_view> texts(batch.texts.begin(), batch.texts.end());
    std::vector<std::vector<float>> vectors = RZ_TRY(embedder.embed(texts));
    // One wrong length rejects the whole batch, before the caller has written any of it.
    for (const auto& vector : vectors) {
        if (vector.size() != dim) {
            return fail(RagError::dim_mismatch(dim, vector.size()));
        }
    }
    return vectors;
}

}  // namespace razuvod::rag
