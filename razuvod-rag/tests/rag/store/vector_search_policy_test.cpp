// The search policy as pure functions of the row count: partitions, modes, search and build
// parameters, and when an index is worth building.

#include "rag/store/vector_search_policy.hpp"

#include <gtest/gtest.h>

#include <cstdint>

namespace razuvod::rag {
namespace {

// The expected counts round the square root up: 20000 rows have a root of 141.42 and get 142
// partitions. Very small tables escape the floor of 32, so 32 rows get 6 while 33 rows jump to 32.
// From 262144 rows the count stays at 512, and 0 rows still give 1.
TEST(VectorSearchPolicyTest, PartitionsGrowWithTheSquareRootBetweenTheirBounds) {
    const struct {
        std::uint64_t rows;
        std::size_t partitions;
    } cases[] = {{0, 1},     {1, 1},     {2, 1},     {10, 4},      {32, 6},       {33, 32},
                 {1000, 32}, {1024, 32}, {1089, 33}, {20000, 142}, {262144, 512}, {300000, 512}};
    for (const auto& c : cases) {
        EXPECT_EQ(ivf_partitions(c.rows), c.partitions) << c.rows << " rows";
    }
}

// The threshold belongs to the approximate side: 19999 rows are searched exactly, 20000 are not.
// The fixed policies keep their mode whatever the size, here a million rows for Exact and 3 rows
// for the other two.
TEST(VectorSearchPolicyTest, AutoIsExactBelowItsThresholdAndHighRecallFromIt) {
    const VectorSearchPolicy automatic = search_policy::Auto{.exact_below_chunks = 20000};
    EXPECT_EQ(candidate_mode(automatic, 19999), SearchMode::Exact);
    EXPECT_EQ(candidate_mode(automatic, 20000), SearchMode::HighRecallAnn);
    EXPECT_EQ(candidate_mode(search_policy::Exact{}, 1'000'000), SearchMode::Exact);
    EXPECT_EQ(candidate_mode(search_policy::AnnCurrent{}, 3), SearchMode::StandardAnn);
    EXPECT_EQ(candidate_mode(search_policy::AnnHighRecall{}, 3), SearchMode::HighRecallAnn);
}

TEST(VectorSearchPolicyTest, SearchAndBuildParametersFollowTheProfile) {
    EXPECT_EQ(ann_search_params(SearchMode::StandardAnn), (AnnSearchParams{20, 16}));
    EXPECT_EQ(ann_search_params(SearchMode::HighRecallAnn), (AnnSearchParams{80, 256}));
    // Auto builds with the same values as AnnHighRecall, since that is the mode it switches to
    // above its threshold, here 5 against 1000 rows.
    EXPECT_EQ(index_build_params(search_policy::Auto{.exact_below_chunks = 5}, 1000),
              (IndexBuildParams{.partitions = 32, .hnsw_m = 40, .ef_construction = 500}));
    EXPECT_EQ(index_build_params(search_policy::AnnHighRecall{}, 1000),
              (IndexBuildParams{.partitions = 32, .hnsw_m = 40, .ef_construction = 500}));
    EXPECT_EQ(index_build_params(search_policy::AnnCurrent{}, 1000),
              (IndexBuildParams{.partitions = 32, .hnsw_m = 32, .ef_construction = 200}));
}

TEST(VectorSearchPolicyTest, AnIndexIsBuiltOnlyWhereASearchCouldUseIt) {
    const VectorSearchPolicy automatic = search_policy::Auto{.exact_below_chunks = 100};
    EXPECT_FALSE(index_could_serve(automatic, 99));
    EXPECT_TRUE(index_could_serve(automatic, 100));
    // A threshold of 0 rules out no row count, so the refusal here comes from there being a single
    // row. AnnCurrent shows the same minimum below: 1 row is refused, 2 are enough.
    EXPECT_FALSE(index_could_serve(search_policy::Auto{.exact_below_chunks = 0}, 1));
    EXPECT_FALSE(index_could_serve(search_policy::Exact{}, 1'000'000));
    EXPECT_FALSE(index_could_serve(search_policy::AnnCurrent{}, 1));
    EXPECT_TRUE(index_could_serve(search_policy::AnnCurrent{}, 2));
    EXPECT_TRUE(index_could_serve(search_policy::AnnHighRecall{}, 2));
}

}  // namespace
}  // namespace razuvod::rag
