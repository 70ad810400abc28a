#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "rag/embedding/embedder.hpp"

namespace razuvod::rag {

// A deterministic embedder for tests and the "mock" configuration: each vector is derived from
// a hash of the text's bytes and scaled to unit length, so equal texts embed equally whatever
// the batch. Never fails.
class MockEmbedder final : public Embedder {
  public:
    // A `vocab` of 0 counts as 1; it only sets the preferred batch.
    MockEmbedder(std::size_t dim, std::size_t vocab);

    Result<std::vector<std::vector<float>>> embed(std::span<const std::string_view> texts) override;
    std::size_t dim() const override { return dim_; }
    std::optional<std::size_t> preferred_batch() const override { return vocab_; }

  private:
    std::size_t dim_;
    std::size_t vocab_;
};

// 64-bit FNV-1a of the bytes, started from 1469598103934665603 (not FNV's usual offset
// basis): the seed mock vectors have always used.
std::uint64_t mock_text_hash(std::string_view text);

}  // namespace razuvod::rag
