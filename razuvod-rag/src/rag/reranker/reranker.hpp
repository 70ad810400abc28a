#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "error_stack/result.hpp"
#include "rag/types/hit.hpp"

namespace razuvod::rag {

// Reorders the hits of one query. The caller replaces its list by the answer, whose order is
// the order of presentation.
class Reranker {
  public:
    virtual Result<std::vector<Hit>> rerank(std::string_view query, std::span<const Hit> hits) = 0;

    virtual ~Reranker() = default;
};

}  // namespace razuvod::rag
