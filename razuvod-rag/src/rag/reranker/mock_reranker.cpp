/*
 * Copies the span into a vector the caller owns, leaving scores and order untouched.
 */
#include "rag/reranker/mock_reranker.hpp"

namespace razuvod::rag {

Result<std::vector<Hit>> MockReranker::rerank(std::string_view /*query*/,
                                              std::span<const Hit> hits) {
    return std::vector<Hit>(hits.begin(), hits.end());
}

}  // namespace razuvod::rag
