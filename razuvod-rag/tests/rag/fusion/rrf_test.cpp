// Reciprocal-rank fusion: scores, rank details, the fields a fused hit keeps and the order.

#include "rag/fusion/rrf.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "../hit_ids.hpp"

namespace razuvod::rag {
namespace {

using testing::chunk_ids;

Hit hit(std::string chunk_id, std::string text = "") {
    return {.chunk_id = std::move(chunk_id), .doc_id = "d", .text = std::move(text)};
}

TEST(RrfTest, SumsReciprocalRanksAndRecordsEachNamedList) {
    const std::vector<Hit> vector = {hit("a", "from vector"), hit("b")};
    const std::vector<Hit> surface = {hit("c"), hit("b"), hit("a", "from surface")};
    const NamedHitList lists[] = {{"vector", vector}, {"bm25_surface", surface}, {"bm25_yomi", {}}};
    const std::vector<Hit> fused = rrf_fuse_named(lists, 60, 10);

    // a: 1/61 + 1/63 just beats b: 1/62 + 1/62.
    ASSERT_EQ(chunk_ids(fused), (std::vector<std::string>{"a", "b", "c"}));
    const Hit& a = fused[0];
    EXPECT_EQ(a.score, 1.0f / 61.0f + 1.0f / 63.0f);
    EXPECT_EQ(a.rank_details, (std::vector<RrfRankDetail>{{"vector", 1}, {"bm25_surface", 3}}));
    // The fields of the first occurrence met.
    EXPECT_EQ(a.text, "from vector");
    EXPECT_EQ(fused[1].score, 1.0f / 62.0f + 1.0f / 62.0f);
    EXPECT_EQ(fused[2].rank_details, (std::vector<RrfRankDetail>{{"bm25_surface", 1}}));
}

TEST(RrfTest, KeepsTheOrderOfASingleList) {
    const std::vector<Hit> list = {hit("x"), hit("z"), hit("y")};
    const NamedHitList lists[] = {{"vector", list}};
    const std::vector<Hit> fused = rrf_fuse_named(lists, 60, 10);
    ASSERT_EQ(chunk_ids(fused), (std::vector<std::string>{"x", "z", "y"}));
    for (std::size_t r = 0; r < fused.size(); ++r) {
        EXPECT_EQ(fused[r].score, 1.0f / (61.0f + static_cast<float>(r)));
        EXPECT_EQ(fused[r].rank_details, (std::vector<RrfRankDetail>{{"vector", r + 1}}));
    }
    // With k = 0 the first position adds exactly 1.
    EXPECT_EQ(rrf_fuse_named(lists, 0, 1).front().score, 1.0f);
}

TEST(RrfTest, BreaksTiesByBestRankThenByTheGreaterChunkId) {
    // Equal scores and best ranks: the greater chunk id first, so of two spans of one document
    // the one starting at 10.
    const std::vector<Hit> first = {hit("s"), hit("d::char:0-5"), hit("d::char:10-15")};
    const std::vector<Hit> second = {hit("s"), hit("d::char:10-15"), hit("d::char:0-5")};
    const std::vector<Hit> spans[] = {first, second};
    EXPECT_EQ(chunk_ids(rrf_fuse_internal(spans, {}, 60, 10)),
              (std::vector<std::string>{"s", "d::char:10-15", "d::char:0-5"}));

    // With k = 0 the contributions are exact: "a" (rank 1: 1/2) and "b" (rank 3 twice: 1/4 +
    // 1/4) tie on score, and the smaller best rank puts "a" first although "b" is greater.
    const std::vector<Hit> ranked[] = {{hit("top1"), hit("a"), hit("third1"), hit("b")},
                                       {hit("top2"), hit("second2"), hit("third2"), hit("b")}};
    EXPECT_EQ(chunk_ids(rrf_fuse_internal(ranked, {}, 0, 10)),
              (std::vector<std::string>{"top2", "top1", "second2", "a", "b", "third2", "third1"}));
}

TEST(RrfTest, LeavesDetailsOfUnnamedListsAsTheHitsHadThem) {
    Hit earlier = hit("a");
    earlier.rank_details = {{"vector", 4}};
    const std::vector<Hit> lists[] = {{earlier, hit("b")}, {hit("b")}};
    const std::vector<Hit> fused = rrf_fuse_internal(lists, {}, 60, 10);
    ASSERT_EQ(chunk_ids(fused), (std::vector<std::string>{"b", "a"}));
    EXPECT_TRUE(fused[0].rank_details.empty());
    EXPECT_EQ(fused[1].rank_details, (std::vector<RrfRankDetail>{{"vector", 4}}));

    // A name for the first list only: its details replace the earlier ones, the second list
    // records nothing.
    const std::string_view first_only[] = {"variant"};
    const std::vector<Hit> partly = rrf_fuse_internal(lists, first_only, 60, 10);
    EXPECT_EQ(partly[0].rank_details, (std::vector<RrfRankDetail>{{"variant", 2}}));
    EXPECT_EQ(partly[1].rank_details, (std::vector<RrfRankDetail>{{"variant", 1}}));
}

TEST(RrfTest, ReturnsNothingForNoHitsOrALimitOfZero) {
    const NamedHitList empty_lists[] = {{"vector", {}}, {"bm25_surface", {}}, {"bm25_yomi", {}}};
    EXPECT_TRUE(rrf_fuse_named(empty_lists, 60, 10).empty());
    EXPECT_TRUE(rrf_fuse_internal({}, {}, 60, 10).empty());
    const std::vector<Hit> list = {hit("a")};
    const NamedHitList one[] = {{"vector", list}};
    EXPECT_TRUE(rrf_fuse_named(one, 60, 0).empty());
}

TEST(RrfTest, CountsAChunkTwiceWhenOneListHoldsItTwice) {
    const std::vector<Hit> list = {hit("a"), hit("a")};
    const NamedHitList lists[] = {{"vector", list}};
    const std::vector<Hit> fused = rrf_fuse_named(lists, 60, 10);
    ASSERT_EQ(fused.size(), 1u);
    EXPECT_EQ(fused[0].score, 1.0f / 61.0f + 1.0f / 62.0f);
    EXPECT_EQ(fused[0].rank_details, (std::vector<RrfRankDetail>{{"vector", 1}, {"vector", 2}}));
}

}  // namespace
}  // namespace razuvod::rag
