#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "rag/reranker/reranker.hpp"

namespace razuvod::rag {

// The reranker of a corpus configured without one: the hits come back as they were, in the
// same order, so the pipelines can always call a reranker. Never fails.
class MockReranker final : public Reranker {
  public:
    Result<std::vector<Hit>> rerank(std::string_view query, std::span<const Hit> hits) override;
};

}  // namespace razuvod::rag
