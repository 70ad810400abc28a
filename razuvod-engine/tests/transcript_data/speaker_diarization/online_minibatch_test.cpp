// The online separator's mini-batch: stable ids for clusters, merges, the rebuild of the
// stable clusters, the end of the initial state and the re-evaluations.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "log/testing/log_capture.hpp"
#include "online_separator_access.hpp"
#include "online_separator_log.hpp"
#include "synthetic_voices.hpp"
#include "transcript_data/speaker_diarization/hdbscan_micro/stable_ids.hpp"

namespace razuvod::engine {
namespace {

using log::testing::CapturedEvent;
using synthetic::at_distance;
using synthetic::axis;
using synthetic::planar;
using synthetic::Voice;
using Access = OnlineSeparatorTestAccess;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

NormalizedVec normalized(const Voice& voice) {
    return NormalizedVec(voice);
}

void must_add(OnlineSpeakerSeparator& separator, ChunkId chunk, const Voice& voice,
              float weight = 1.0f) {
    ASSERT_TRUE(separator.add_features_with_chunk_id(chunk, voice, weight).has_value());
}

class StableIdTest : public log::testing::LogCaptureTest {};

TEST_F(StableIdTest, ClosestStableIdIsTheRootOfTheNearestEntryWithinTheThreshold) {
    UnionFind forest(10);
    forest.unite(2, 5);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    Voice nan_voice = axis(0);
    nan_voice[1] = nan;
    const struct {
        const char* name;
        std::vector<StableClusterInfo> stable;
        Voice e;
        SpeakerId id;
    } cases[] = {
        {"empty list", {}, axis(0), 0},
        {"nearest entry's root", {{3, normalized(axis(1))}, {5, normalized(axis(0))}}, axis(0), 2},
        {"ties keep the earlier", {{3, normalized(axis(0))}, {4, normalized(axis(0))}}, axis(0), 3},
        {"exactly 0.6", {{3, normalized(axis(0))}}, at_distance(0, 0.6, 1), 3},
        {"0.61", {{3, normalized(axis(0))}}, at_distance(0, 0.61, 1), 0},
        {"orthogonal", {{3, normalized(axis(1))}}, axis(0), 0},
        {"NaN everywhere", {{3, normalized(axis(0))}}, nan_voice, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(find_closest_stable_id(c.stable, forest, normalized(c.e), 0.6f), c.id) << c.name;
    }
    EXPECT_THAT(events(), Contains(CapturedEvent{
                              log::Level::Trace, std::string(ONLINE_SEPARATOR_TARGET),
                              "距離が閾値（0.6）より大きい（1）ため、新しいクラスタが必要"}));
}

// A local centre at 0.6 takes the entry's root and overwrites its centroid; at 0.61 it founds
// the next id. A label matched later compares against the centroid just written.
TEST(StableIdMappingTest, LocalCentreWithinTheThresholdTakesTheEntryElseFoundsAnId) {
    const NormalizedVec at_06 = normalized(at_distance(0, 0.6, 1));
    const NormalizedVec at_061 = normalized(at_distance(0, 0.61, 1));
    const struct {
        const char* name;
        std::map<std::int32_t, NormalizedVec> local;
        std::map<std::int32_t, std::uint64_t> label_map;
        std::vector<StableClusterInfo> stable_after;
        std::uint64_t next_after;
    } cases[] = {
        {"0.6 matches", {{0, at_06}}, {{0, 2}}, {{3, at_06}}, 7},
        {"0.61 founds", {{0, at_061}}, {{0, 7}}, {{3, normalized(axis(0))}, {7, at_061}}, 8},
        {"second label against the first's centroid",
         {{0, at_06}, {1, normalized(at_distance(1, 0.5, 2))}},
         {{0, 2}, {1, 2}},
         {{3, normalized(at_distance(1, 0.5, 2))}},
         7},
        {"noise label",
         {{-1, normalized(axis(0))}},
         {{-1, std::numeric_limits<std::uint64_t>::max()}},
         {{3, normalized(axis(0))}},
         7},
    };
    for (const auto& c : cases) {
        UnionFind forest(10);
        forest.unite(2, 3);
        std::vector<StableClusterInfo> stable{{3, normalized(axis(0))}};
        std::uint64_t next = 7;
        EXPECT_EQ(map_local_labels_to_stable_ids(c.local, stable, next, forest, 0.6f), c.label_map)
            << c.name;
        EXPECT_EQ(stable, c.stable_after) << c.name;
        EXPECT_EQ(next, c.next_after) << c.name;
    }
}

TEST(StableIdMergeTest, CloseEntriesUniteTheirRootsAndTheMergeIsRecorded) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    NormalizedVec nan_vec = normalized(axis(0));
    nan_vec.vec[0] = nan;
    const std::vector<StableClusterInfo> stable{
        {4, normalized(axis(0))},
        {2, normalized(at_distance(0, 0.3, 1))},
        {6, normalized(axis(0))},
        {8, nan_vec},
    };
    UnionFind forest(10);
    std::vector<std::pair<SpeakerId, SpeakerId>> merges;
    merge_close_stable_clusters(stable, forest, 0.6f, merges);
    EXPECT_EQ(forest.find(4), 2u);
    EXPECT_EQ(forest.find(6), 2u);
    EXPECT_EQ(forest.find(8), 8u);
    // (4, 2), then 4 and 6 (roots 2 and 6), then 2 and 6 are already one set.
    EXPECT_THAT(merges, ElementsAre(std::pair<SpeakerId, SpeakerId>{4, 2},
                                    std::pair<SpeakerId, SpeakerId>{2, 6}));
}

TEST(OnlineMiniBatchTest, FewerMicroClustersThanMinSamplesLeaveEverythingAlone) {
    OnlineSpeakerSeparator separator(HdbscanMiniBatchConfigCS{});
    must_add(separator, 1, axis(0));
    must_add(separator, 2, axis(1));
    const std::string before = separator.debug_string();

    EXPECT_EQ(separator.run_minibatch_update(), std::nullopt);
    EXPECT_EQ(separator.run_minibatch_update_and_reeval(), std::nullopt);
    const auto recalculated = separator.recalc_clusters();
    ASSERT_TRUE(recalculated.has_value());
    EXPECT_EQ(*recalculated, SpeakerChangeResult{});
    EXPECT_TRUE(separator.is_initial_state());
    EXPECT_EQ(separator.debug_string(), before);
}

// Entries {4, e0} and, later, {2, 0.3 away}: both become 2, and the chunk still labelled 4
// moves to 2 in the full re-evaluation. The three micro-clusters are all HDBSCAN noise (every
// point's second nearest neighbour is 1 away).
TEST(OnlineMiniBatchTest, MergedIdKeepsTheSmallerIdAndItsChunksMoveThere) {
    OnlineSpeakerSeparator separator(HdbscanMiniBatchConfigCS{});
    must_add(separator, 1, axis(0));
    must_add(separator, 2, at_distance(0, 0.3, 1));
    must_add(separator, 3, axis(5));
    Access::leave_initial_state(separator);
    Access::chunk_speakers(separator) = {{1, 4}, {2, 2}, {3, 0}};
    Access::stable_clusters(separator) = {{4, normalized(axis(0))},
                                          {2, normalized(at_distance(0, 0.3, 1))}};

    const auto result = separator.run_minibatch_update_and_reeval();
    ASSERT_TRUE(result.has_value());
    EXPECT_THAT(result->changes, ElementsAre(ChunkAssignmentChange{1, 4, 2}));
    EXPECT_THAT(result->new_speaker_ids, IsEmpty());
    EXPECT_THAT(separator.merges(), ElementsAre(std::pair<SpeakerId, SpeakerId>{4, 2}));
    UnionFind forest = separator.union_find();
    EXPECT_EQ(forest.find(4), 2u);
    EXPECT_EQ(separator.stable_clusters(),
              (std::vector<StableClusterInfo>{{2, normalized(axis(0))},
                                              {2, normalized(at_distance(0, 0.3, 1))}}));
    EXPECT_EQ(separator.speaker_count(), 1u);
    EXPECT_EQ(separator.get_chunk_speaker(3), 0u);  // near no stable cluster: unchanged
}

// Registered voices R1 = (0.8, 0.6, 0) and R2 = (0.8, 0, 0.6) lie 0.36 apart and merge. The
// rebuild gives each chunk of the merged group to the speaker with the nearer reference
// centre; e0, exactly 0.2 from both, goes to the smaller id.
TEST(OnlineMiniBatchTest, ReferenceChunksSplitAMergedGroupByDistanceTiesToTheSmallerId) {
    OnlineSpeakerSeparator separator(HdbscanMiniBatchConfigCS{});
    ASSERT_EQ(*separator.pre_add_features(1, planar(0.8f, 0.6f, 0.0f)), 1u);
    ASSERT_EQ(*separator.pre_add_features(2, planar(0.8f, 0.0f, 0.6f)), 2u);
    must_add(separator, 3, axis(0));                   // tie
    must_add(separator, 4, planar(0.6f, 0.0f, 0.8f));  // 0.04 from R2, 0.52 from R1
    must_add(separator, 5, planar(0.6f, 0.8f, 0.0f));  // 0.04 from R1
    Access::leave_initial_state(separator);
    Access::chunk_speakers(separator)[3] = 2;
    Access::chunk_speakers(separator)[4] = 1;
    Access::chunk_speakers(separator)[5] = 2;

    EXPECT_EQ(separator.run_minibatch_update(), std::nullopt);
    EXPECT_THAT(separator.merges(), ElementsAre(std::pair<SpeakerId, SpeakerId>{1, 2}));
    const std::pair<ChunkId, SpeakerId> expected[] = {{1, 1}, {2, 2}, {3, 1}, {4, 2}, {5, 1}};
    for (const auto& [chunk, speaker] : expected) {
        EXPECT_EQ(separator.get_chunk_speaker(chunk), speaker) << "chunk " << chunk;
    }
    // Both old entries are rebuilt the same way: one entry per speaker for each.
    const NormalizedVec centre_1(separator.calc_average_embedding({1, 3, 5}));
    const NormalizedVec centre_2(separator.calc_average_embedding({2, 4}));
    EXPECT_EQ(separator.stable_clusters(),
              (std::vector<StableClusterInfo>{
                  {1, centre_1}, {2, centre_2}, {1, centre_1}, {2, centre_2}}));
    // Merged, yet both ids still stand as entries.
    EXPECT_EQ(separator.speaker_count(), 2u);
}

class OnlineInitialStateTest : public log::testing::LogCaptureTest {};

// Ten chunks: e0, one 0.5 from it, then eight orthogonal axes. HDBSCAN finds only noise, so the
// tenth chunk's mini-batch founds speaker 1 from the first chunk, gives it the chunk within 0.6,
// and the tenth chunk (far from speaker 1, weight 1) founds speaker 2.
TEST_F(OnlineInitialStateTest, FirstMiniBatchFoundsSpeakerOneFromTheFirstInitialChunk) {
    OnlineSpeakerSeparator separator(HdbscanMiniBatchConfigCS{});
    std::vector<Voice> voices{axis(0), at_distance(0, 0.5, 1)};
    for (std::size_t a = 2; a < 10; ++a) {
        voices.push_back(axis(a));
    }
    for (ChunkId chunk = 1; chunk <= 9; ++chunk) {
        const auto added = separator.add_features_with_chunk_id(chunk, voices[chunk - 1], 1.0f);
        ASSERT_TRUE(added.has_value());
        EXPECT_EQ(added->first, (SpeakerAssign{{{0, 0.0f}}, {}})) << chunk;
        EXPECT_THAT(added->second, IsEmpty()) << chunk;
        EXPECT_TRUE(separator.is_initial_state());
    }
    const auto tenth = separator.add_features_with_chunk_id(10, voices[9], 1.0f);
    ASSERT_TRUE(tenth.has_value());
    EXPECT_FALSE(separator.is_initial_state());
    EXPECT_EQ(separator.config().micro_dist_threshold, 0.01f);
    EXPECT_EQ(tenth->first, (SpeakerAssign{{{2, 1.0f}}, {1, 2}}));
    EXPECT_THAT(tenth->second,
                ElementsAre(ChunkAssignmentChange{1, 0, 1}, ChunkAssignmentChange{2, 0, 1}));
    for (ChunkId chunk = 3; chunk <= 10; ++chunk) {
        EXPECT_EQ(separator.get_chunk_speaker(chunk), 0u) << chunk;
    }
    EXPECT_EQ(separator.stable_clusters(),
              (std::vector<StableClusterInfo>{{1, normalized(axis(0))}, {2, normalized(axis(9))}}));

    const auto debug_line = [&](std::string message) {
        return CapturedEvent{log::Level::Debug, std::string(ONLINE_SEPARATOR_TARGET),
                             std::move(message)};
    };
    const auto trace_line = [&](std::string message) {
        return CapturedEvent{log::Level::Trace, std::string(ONLINE_SEPARATOR_TARGET),
                             std::move(message)};
    };
    EXPECT_THAT(events(),
                Contains(trace_line("初期状態のため、小さいマイクロクラスタ閾値を使用: 0.005000")));
    EXPECT_THAT(events(),
                Contains(trace_line(
                    "初期状態のため、固定の話者ID 0 を割り当てます（新しい話者IDは返しません）")));
    EXPECT_THAT(events(),
                Contains(debug_line(
                    "初期状態から通常状態へ移行します。マイクロクラスタ閾値を元に戻します。")));
    EXPECT_THAT(
        events(),
        Contains(debug_line("初期状態のチャンクを再評価し、適切な安定クラスタに統合します")));
    EXPECT_THAT(
        events(),
        Contains(trace_line("話者IDの連続性を保つため、next_stable_idを 1 から 1 に調整します")));
    EXPECT_THAT(events(), Contains(debug_line("初期状態チャンクの再評価による変更: 2 件")));
    EXPECT_THAT(events(), Contains(trace_line("  chunk_id: 2, 一時ID 0 → 安定ID 1")));
    EXPECT_THAT(events(), Contains(debug_line("ミニバッチ更新による変更: 2 の変更、1 の新規話者")));
}

// Two tight groups of three give HDBSCAN two clusters and so two speakers. A NaN chunk makes
// the clustering fail: nothing is mapped, and the initial re-evaluation founds speaker 1 alone.
TEST(OnlineMiniBatchTest, FailedClusteringSkipsTheMappingButNotTheReevaluation) {
    for (const bool with_nan : {false, true}) {
        OnlineSpeakerSeparator separator(HdbscanMiniBatchConfigCS{});
        ChunkId chunk = 1;
        for (const std::size_t centre : {0, 1}) {
            for (std::size_t lean = 10; lean < 13; ++lean) {
                must_add(separator, chunk++, at_distance(centre, 0.02, lean + 10 * centre));
            }
        }
        if (with_nan) {
            Voice nan_voice = axis(5);
            nan_voice[6] = std::numeric_limits<float>::quiet_NaN();
            must_add(separator, chunk++, nan_voice);
        }
        ASSERT_TRUE(separator.recalc_clusters().has_value());

        EXPECT_EQ(separator.speaker_count(), with_nan ? 1u : 2u) << with_nan;
        const SpeakerId first_group = *separator.get_chunk_speaker(1);
        const SpeakerId second_group = *separator.get_chunk_speaker(4);
        EXPECT_NE(first_group, 0u) << with_nan;
        EXPECT_EQ(second_group == 0, with_nan) << with_nan;
        EXPECT_EQ(separator.get_chunk_speaker(3), first_group) << with_nan;
        EXPECT_EQ(separator.get_chunk_speaker(6), second_group) << with_nan;
    }
}

}  // namespace
}  // namespace razuvod::engine
