#pragma once

// An embedder and a vector store that note what they were asked, in order, for the pipeline
// tests.

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "rag/embedding/mock_embedder.hpp"
#include "rag/store/memory_store.hpp"

namespace razuvod::rag::testing {

constexpr std::size_t DIM = 8;

// What the stores and the embedder were asked, in order.
using Calls = std::vector<std::string>;

// A mock embedder that notes the size of every call; its preferred batch and the length of
// its vectors can be set.
class RecordingEmbedder final : public Embedder {
  public:
    RecordingEmbedder(std::shared_ptr<Calls> calls, std::optional<std::size_t> preferred,
                      std::size_t vector_length = DIM)
        : calls_(std::move(calls)), preferred_(preferred), length_(vector_length) {}

    Result<std::vector<std::vector<float>>> embed(
        std::span<const std::string_view> texts) override {
        calls_->push_back("embed " + std::to_string(texts.size()));
        std::vector<std::vector<float>> vectors = RZ_TRY(mock_.embed(texts));
        for (auto& vector : vectors) {
            vector.resize(length_, 0.5f);
        }
        return vectors;
    }
    std::size_t dim() const override { return DIM; }
    std::optional<std::size_t> preferred_batch() const override { return preferred_; }

  private:
    std::shared_ptr<Calls> calls_;
    std::optional<std::size_t> preferred_;
    std::size_t length_;
    MockEmbedder mock_{DIM, 1};
};

// A memory store that notes its writes and its vector lookups.
class RecordingVectorStore : public MemoryStore {
  public:
    explicit RecordingVectorStore(std::shared_ptr<Calls> calls)
        : MemoryStore(DIM), calls_(std::move(calls)) {}

    Result<void> upsert(std::span<const std::string> doc_ids,
                        std::span<const std::string> chunk_ids,
                        std::span<const std::vector<float>> vectors) {
        calls_->push_back("vector upsert " + std::to_string(chunk_ids.size()));
        return MemoryStore::upsert(doc_ids, chunk_ids, vectors);
    }
    Result<void> delete_by_doc_ids(std::span<const std::string> doc_ids) {
        calls_->push_back("vector delete " + std::to_string(doc_ids.size()));
        return MemoryStore::delete_by_doc_ids(doc_ids);
    }
    Result<std::vector<std::optional<std::vector<float>>>> get_vectors_by_chunk_ids(
        std::span<const std::string> chunk_ids) {
        calls_->push_back("vector get " + std::to_string(chunk_ids.size()));
        return MemoryStore::get_vectors_by_chunk_ids(chunk_ids);
    }
    Result<void> optimize_after_ingest() {
        calls_->push_back("optimize");
        return {};
    }

  private:
    std::shared_ptr<Calls> calls_;
};

}  // namespace razuvod::rag::testing
