// The reranker of a corpus configured without one.

#include "rag/reranker/mock_reranker.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace razuvod::rag {
namespace {

TEST(MockRerankerTest, ReturnsTheHitsUnchangedInTheirOrder) {
    // The scores rise from 0.1 to 0.9, so a reranker that sorted by score would swap these hits;
    // the vector on the second shows that the other fields come back as well.
    const std::vector<Hit> hits = {
        {.chunk_id = "b::char:0-4", .doc_id = "b", .score = 0.1f},
        {.chunk_id = "a::char:0-4", .doc_id = "a", .score = 0.9f, .vector = std::vector{1.0f}},
    };
    MockReranker reranker;
    EXPECT_EQ(reranker.rerank("query", hits), hits);
    EXPECT_EQ(reranker.rerank("query", {}), std::vector<Hit>{});
}

}  // namespace
}  // namespace razuvod::rag
