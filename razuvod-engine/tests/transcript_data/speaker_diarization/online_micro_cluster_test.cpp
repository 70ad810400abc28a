// The online separator's building blocks: configuration, unit vectors, micro-clusters, chunk
// averaging and the union-find forest of stable ids.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "synthetic_voices.hpp"
#include "transcript_data/speaker_diarization/hdbscan_micro/online_speaker_separator.hpp"
#include "transcript_data/speaker_diarization/hdbscan_micro/union_find.hpp"

namespace razuvod::engine {
namespace {

using synthetic::at_distance;
using synthetic::axis;
using synthetic::Voice;
using ::testing::Each;
using ::testing::ElementsAre;

// Pins down the small pieces the online separator is built from, mostly by exact float equality,
// so inputs are chosen to be exact in binary or expectations are put through the same
// normalisation. The fixture builds a separator with a chosen distance threshold and feeds voices
// straight into the micro-cluster step, so the order of filing decides which index each
// micro-cluster gets. The remaining tests call the averaging functions, the vector helpers and the
// union-find forest directly. The forest tests also read the raw parent array, because its length
// and its links are part of what is checked.
std::vector<float> vec_of(const Voice& voice) {
    return {voice.begin(), voice.end()};
}

TEST(HdbscanMiniBatchConfigTest, DefaultsAreTheSystemValues) {
    std::string debug;
    // The whole text is compared, so a changed default, a renamed field or a different field order
    // fails here.
    HdbscanMiniBatchConfigCS{}.write_debug(debug);
    EXPECT_EQ(debug,
              "HdbscanMiniBatchConfigCS { chunk_size: 10, min_cluster_size: 3, min_samples: 3, "
              "dist_metric: Cosine, nn_algorithm: KdTree, micro_cluster_max_size: 1000, "
              "stable_match_threshold: 0.6, micro_dist_threshold: 0.01 }");
}

TEST(NormalizedVecTest, NormalisesWhenTheNormIsPositiveAndUpdateReplaces) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The norm of (3, 4) is 5, giving (0.6, 0.8). A zero vector has no positive norm and is left
    // as it is.
    EXPECT_EQ(NormalizedVec(std::vector<float>{3.0f, 4.0f}).vec, (std::vector<float>{0.6f, 0.8f}));
    EXPECT_EQ(NormalizedVec(std::vector<float>{0.0f, 0.0f}).vec, (std::vector<float>{0.0f, 0.0f}));
    // One NaN makes the norm NaN, which is not greater than zero, so no division takes place and
    // the 2 stays 2.
    const NormalizedVec with_nan(std::vector<float>{2.0f, nan});
    EXPECT_EQ(with_nan.vec[0], 2.0f);
    // NaN is unequal to itself, so comparing the whole vector could not succeed and the components
    // are checked one by one.
    EXPECT_TRUE(std::isnan(with_nan.vec[1]));

    NormalizedVec v(std::vector<float>{1.0f, 0.0f});
    // The old direction leaves no trace: averaging with it would keep a non-zero first component.
    v.update(std::vector<float>{0.0f, 5.0f});
    EXPECT_EQ(v.vec, (std::vector<float>{0.0f, 1.0f}));
}

TEST(DotDistanceTest, OneMinusTheDotProductOverTheShorterVector) {
    const struct {
        std::vector<float> a;
        std::vector<float> b;
        float distance;
    } cases[] = {
        {{1.0f, 0.0f}, {1.0f, 0.0f}, 0.0f},
        {{1.0f, 0.0f}, {0.0f, 1.0f}, 1.0f},
        {{0.6f, 0.8f}, {0.6f}, 0.64f},
        {{0.0f, 0.0f}, {0.6f, 0.8f}, 1.0f},
        {{}, {1.0f}, 1.0f},
    };
    for (const auto& c : cases) {
        // The inputs are not normalised by the function. For {0.6, 0.8} against {0.6} only the
        // first component counts, 1 - 0.36 = 0.64. An empty or zero vector has dot product 0 and
        // so distance 1.
        EXPECT_FLOAT_EQ(dot_distance(c.a, c.b), c.distance);
    }
}

class MicroClusterTest : public ::testing::Test {
  protected:
    static OnlineSpeakerSeparator with(float threshold, std::uint64_t max_size = 1000) {
        return OnlineSpeakerSeparator(HdbscanMiniBatchConfigCS{.micro_cluster_max_size = max_size,
                                                               .micro_dist_threshold = threshold});
    }
    static void file(OnlineSpeakerSeparator& separator, ChunkId chunk, const Voice& voice) {
        // Calls the micro-cluster step on its own instead of going through
        // add_features_with_chunk_id.
        separator.online_update_micro_clusters(chunk, voice);
    }
};

TEST_F(MicroClusterTest, FirstChunkFoundsMicroClusterZero) {
    OnlineSpeakerSeparator separator(HdbscanMiniBatchConfigCS{});
    file(separator, 7, axis(3));
    ASSERT_EQ(separator.micro_clusters().size(), 1u);
    EXPECT_EQ(separator.micro_clusters()[0],
              (MicroCluster{NormalizedVec(vec_of(axis(3))), 1, {7}}));
}

// With a threshold of 0.25 (exact in binary) the distance of e0 to the unit vector with first
// component 0.75 is exactly the threshold.
TEST_F(MicroClusterTest, ChunkJoinsTheFirstMicroClusterWithinTheThreshold) {
    Voice just_beyond = at_distance(0, 0.25, 4);
    // The largest float below 0.75 gives a distance one small step above 0.25. The lean is along
    // axis 4, so the voice is also about 0.475 from micro-cluster 2 and has to found number 3.
    just_beyond[0] = std::nextafter(0.75f, 0.0f);
    const struct {
        const char* name;
        Voice voice;
        std::size_t micro_cluster;
    } cases[] = {
        {"exactly at the threshold", at_distance(0, 0.25, 1), 0},
        {"just beyond it", just_beyond, 3},
        // 0.2 from micro-cluster 0 and 0.012 from micro-cluster 2: first fit, not best fit.
        {"near two", at_distance(0, 0.2, 1), 0},
        {"near only a later one", at_distance(0, 0.35, 1), 2},
    };
    for (const auto& c : cases) {
        OnlineSpeakerSeparator separator = with(0.25f);
        file(separator, 1, axis(0));
        file(separator, 2, axis(5));
        // At 0.3 from e0 this chunk is past the 0.25 threshold and founds micro-cluster 2, so each
        // case starts with indices 0 to 2 taken.
        file(separator, 3, at_distance(0, 0.3, 1));
        // A copy, because filing the next chunk may rewrite this centroid.
        std::vector<float> centroid_before = separator.micro_clusters()[0].centroid.vec;
        file(separator, 4, c.voice);

        // Stops before the index below could run past the end.
        ASSERT_GT(separator.micro_clusters().size(), c.micro_cluster) << c.name;
        const MicroCluster& joined = separator.micro_clusters()[c.micro_cluster];
        EXPECT_EQ(joined.chunk_ids.back(), 4u) << c.name;
        if (c.micro_cluster == 0) {
            // The running mean of the two members, renormalised.
            std::vector<float> mean(PROJECTED_SIZE);
            // Micro-cluster 0 holds one member before the join, so the running mean is a plain
            // half of the sum. It is built from the earlier centroid because the result is
            // compared exactly.
            for (std::size_t k = 0; k < mean.size(); ++k) {
                mean[k] = (c.voice[k] + centroid_before[k]) / 2.0f;
            }
            EXPECT_EQ(joined, (MicroCluster{NormalizedVec(mean), 2, {1, 4}})) << c.name;
        }
    }
}

TEST_F(MicroClusterTest, FullMicroClusterIsSkippedEvenWhenItIsTheClosest) {
    OnlineSpeakerSeparator separator = with(0.01f);
    // The fixture's default maximum is 1000, so identical voices at distance 0 fill the
    // micro-cluster exactly.
    for (ChunkId chunk = 1; chunk <= 1000; ++chunk) {
        file(separator, chunk, axis(0));
    }
    ASSERT_EQ(separator.micro_clusters().size(), 1u);
    ASSERT_EQ(separator.micro_clusters()[0].count, 1000u);

    file(separator, 1001, axis(0));                   // no other micro-cluster: a new one
    file(separator, 1002, at_distance(0, 0.005, 1));  // the first close one that is not full
    ASSERT_EQ(separator.micro_clusters().size(), 2u);
    EXPECT_EQ(separator.micro_clusters()[0].count, 1000u);
    EXPECT_THAT(separator.micro_clusters()[1].chunk_ids, ElementsAre(1001u, 1002u));
}

// A zero vector stays zero and is at distance 1 from everything, a zero centroid included.
TEST_F(MicroClusterTest, ZeroVectorsJoinNothingAndNothingJoinsThem) {
    OnlineSpeakerSeparator separator = with(0.01f);
    ASSERT_TRUE(separator.add_features_with_chunk_id(1, Voice{}, 1.0f).has_value());
    ASSERT_TRUE(separator.add_features_with_chunk_id(2, Voice{}, 1.0f).has_value());
    ASSERT_TRUE(separator.add_features_with_chunk_id(3, axis(0), 1.0f).has_value());
    // The second zero vector does not join the first, and e0 joins neither, so three chunks give
    // three micro-clusters.
    ASSERT_EQ(separator.micro_clusters().size(), 3u);
    EXPECT_THAT(separator.micro_clusters()[0].centroid.vec, Each(0.0f));
    EXPECT_EQ(separator.micro_clusters()[1].count, 1u);
}

TEST(OnlineAveragingTest, DividesByEveryIdIncludingThoseWithoutAnEmbedding) {
    OnlineSpeakerSeparator separator(HdbscanMiniBatchConfigCS{});
    ASSERT_TRUE(separator.pre_add_features(1, axis(0)).has_value());
    ASSERT_TRUE(separator.pre_add_features(2, axis(1)).has_value());
    // Id 99 has no embedding: it adds nothing to the sum but still counts in the divisor, so e0
    // becomes 0.5 on axis 0.
    std::vector<float> half_of_a(PROJECTED_SIZE, 0.0f);
    half_of_a[0] = 0.5f;
    std::vector<float> mean_of_both = half_of_a;
    mean_of_both[1] = 0.5f;
    const struct {
        std::vector<ChunkId> chunks;
        std::vector<float> average;
    } cases[] = {
        {{}, std::vector<float>(PROJECTED_SIZE, 0.0f)},
        {{1, 99}, half_of_a},
        {{1, 2}, mean_of_both},
    };
    for (const auto& c : cases) {
        // Both functions return the plain mean without renormalising it, and an empty list yields
        // zeros instead of a division by zero.
        EXPECT_EQ(separator.calc_average_embedding(c.chunks), c.average);
        EXPECT_EQ(separator.recalc_centroid_from_list(c.chunks), c.average);
    }
}

TEST(UnionFindTest, GrowsForAnyIdToTwiceItsLengthOrJustBeyondTheId) {
    const struct {
        std::uint64_t id;
        std::size_t length;
    } cases[] = {{2000, 2001}, {2001, 4002}, {5000, 5001}};
    for (const auto& c : cases) {
        // A fresh forest for each case, since growth would carry over. Ids 0 to 2000 make 2001
        // entries: id 2000 fits, id 2001 doubles the length to 4002, and id 5000 lies beyond the
        // double and needs 5001.
        UnionFind forest(2000);
        ASSERT_EQ(forest.parent.size(), 2001u);
        EXPECT_EQ(forest.find(c.id), c.id);
        EXPECT_EQ(forest.parent.size(), c.length) << c.id;
    }
    UnionFind forest(2000);
    // Uniting grows the forest just as finding does.
    forest.unite(3, 6000);
    EXPECT_EQ(forest.parent.size(), 6001u);
    EXPECT_EQ(forest.find(6000), 3u);
}

TEST(UnionFindTest, SmallerRootStaysTheRepresentativeAndPathsAreCompressed) {
    UnionFind forest(20);
    forest.unite(7, 3);
    forest.unite(3, 9);
    EXPECT_EQ(forest.find(9), 3u);
    EXPECT_EQ(forest.find(7), 3u);

    // A chain 12 -> 11 -> 10 -> 3 built root by root, then found from its far end.
    forest.unite(11, 12);
    forest.unite(10, 11);
    forest.unite(10, 3);
    // Uniting 10 with 11 touched only the root 11, so 12 still points to 11 until a find walks
    // through it.
    EXPECT_EQ(forest.parent[12], 11u);
    EXPECT_EQ(forest.find(12), 3u);
    EXPECT_EQ(forest.parent[12], 3u);
    EXPECT_EQ(forest.parent[11], 3u);

    // 9 and 12 both point straight at 3 by now, so not even path compression can alter the copy's
    // counterpart.
    const UnionFind before = forest;
    forest.unite(9, 12);  // already one set
    EXPECT_EQ(forest, before);
}

}  // namespace
}  // namespace razuvod::engine
