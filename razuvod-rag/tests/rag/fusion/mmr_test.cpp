// Maximal marginal relevance: relevance against redundancy, and the hits that take part.

#include "rag/fusion/mmr.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "../hit_ids.hpp"

namespace razuvod::rag {
namespace {

using testing::chunk_ids;

Hit hit(std::string chunk_id, float score, std::optional<std::vector<float>> vector) {
    return {.chunk_id = std::move(chunk_id), .score = score, .vector = std::move(vector)};
}

using Ids = std::vector<std::string>;

TEST(MmrTest, TradesRelevanceAgainstSimilarityToWhatWasPicked) {
    const std::vector<Hit> hits = {
        hit("near_copy", 0.9f, std::vector{1.0f, 0.01f}),
        hit("best", 1.0f, std::vector{2.0f, 0.0f}),
        hit("different", 0.5f, std::vector{0.0f, 3.0f}),
        hit("tie", 0.5f, std::vector{0.0f, 1.0f}),
    };
    // Relevance alone: score order, ties in input order.
    EXPECT_EQ(chunk_ids(mmr_select(hits, 10, 1.0f)),
              (Ids{"best", "near_copy", "different", "tie"}));
    EXPECT_EQ(chunk_ids(mmr_select(hits, 2, 1.0f)), (Ids{"best", "near_copy"}));
    // Balanced: the near copy of the best hit loses to the different one.
    EXPECT_EQ(chunk_ids(mmr_select(hits, 3, 0.5f)), (Ids{"best", "different", "near_copy"}));

    // Hits keep their own score and vector, not the unit-length copy.
    const std::vector<Hit> picked = mmr_select(hits, 1, 0.5f);
    ASSERT_EQ(picked.size(), 1u);
    EXPECT_EQ(picked[0], hits[1]);
}

TEST(MmrTest, CountsOppositeAndZeroVectorsAsUnrelated) {
    // Against "best", "opposite" has similarity 0 (not -1) and so the same value as "zero";
    // the earlier of the two wins.
    const std::vector<Hit> hits = {
        hit("best", 1.0f, std::vector{1.0f, 0.0f}),
        hit("zero", 0.5f, std::vector{0.0f, 0.0f}),
        hit("opposite", 0.5f, std::vector{-1.0f, 0.0f}),
    };
    EXPECT_EQ(chunk_ids(mmr_select(hits, 3, 0.5f)), (Ids{"best", "zero", "opposite"}));
    const std::vector<Hit> reversed = {hits[0], hits[2], hits[1]};
    EXPECT_EQ(chunk_ids(mmr_select(reversed, 3, 0.5f)), (Ids{"best", "opposite", "zero"}));
}

TEST(MmrTest, DropsHitsWithoutVectorsUnlessNoneHasOne) {
    const std::vector<Hit> without = {
        hit("low", 0.1f, std::nullopt),
        hit("high", 0.9f, std::nullopt),
        hit("mid", 0.5f, std::nullopt),
        hit("mid_later", 0.5f, std::nullopt),
    };
    EXPECT_EQ(chunk_ids(mmr_select(without, 3, 0.5f)), (Ids{"high", "mid", "mid_later"}));

    const std::vector<Hit> some = {
        hit("no_vector", 0.9f, std::nullopt),
        hit("with_vector", 0.1f, std::vector{1.0f}),
    };
    EXPECT_EQ(chunk_ids(mmr_select(some, 5, 0.5f)), (Ids{"with_vector"}));
}

TEST(MmrTest, PlacesScoresThatAreNotNumbersLast) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<Hit> with_vectors = {
        hit("unknown", nan, std::vector{1.0f, 0.0f}),
        hit("low", 0.1f, std::vector{1.0f, 0.0f}),
        hit("high", 0.9f, std::vector{0.0f, 1.0f}),
    };
    EXPECT_EQ(chunk_ids(mmr_select(with_vectors, 3, 1.0f)), (Ids{"high", "low", "unknown"}));
    EXPECT_EQ(chunk_ids(mmr_select(with_vectors, 3, 0.5f)), (Ids{"high", "low", "unknown"}));
    const std::vector<Hit> without = {
        hit("unknown", nan, std::nullopt),
        hit("low", 0.1f, std::nullopt),
        hit("high", 0.9f, std::nullopt),
    };
    EXPECT_EQ(chunk_ids(mmr_select(without, 3, 0.5f)), (Ids{"high", "low", "unknown"}));
}

TEST(MmrTest, SelectsNothingFromNothingOrForKZero) {
    const std::vector<Hit> hits = {hit("a", 1.0f, std::vector{1.0f})};
    EXPECT_TRUE(mmr_select(hits, 0, 0.5f).empty());
    EXPECT_TRUE(mmr_select({}, 5, 0.5f).empty());
}

}  // namespace
}  // namespace razuvod::rag
