// The online separator's interface operations: adding chunks after the initial state, weights,
// manual assignment, new speakers, overrides and the full recalculation.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <vector>

#include "log/testing/log_capture.hpp"
#include "online_separator_log.hpp"
#include "synthetic_voices.hpp"
#include "transcript_data/speaker_diarization/hdbscan_micro/online_speaker_separator.hpp"

namespace razuvod::engine {
namespace {

using log::testing::CapturedEvent;
using synthetic::at_distance;
using synthetic::axis;
using synthetic::planar;
using synthetic::unit;
using synthetic::Voice;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Exercises the separator through its public operations and checks three things: what each call
// returns, which labels and centres are stored afterwards, and what is logged. Many tests start
// from registered_three, which has used ids 1 to 3 and left the initial state, so the next founded
// speaker is 4. The add helper then feeds one chunk and passes back both its assignment and the
// label changes the call caused. The returned assignment and the stored label are separate: a
// chunk can found speaker 4 and still be stored under 0. Whether a speaker is reported as new
// depends on what earlier calls reported, so call order matters.
CapturedEvent trace_line(std::string message) {
    return {log::Level::Trace, std::string(ONLINE_SEPARATOR_TARGET), std::move(message)};
}

std::vector<float> normalized_vec_of(const Voice& voice) {
    // Centres are stored normalised and compared exactly, so the expected voice goes through the
    // same normalisation.
    return NormalizedVec(voice).vec;
}

// The voice leaned towards an axis of its own by a cosine distance of about 0.002.
Voice lean(const Voice& voice, std::size_t axis_index) {
    Voice v = voice;
    // For a unit voice with nothing on this axis the cosine becomes 1 / sqrt(1.0036), about
    // 0.9982. That is well within the micro-cluster threshold of 0.01, so a leaned voice can share
    // a micro-cluster with its origin.
    v[axis_index] += 0.06f;
    return unit(v);
}

std::pair<SpeakerAssign, std::vector<ChunkAssignmentChange>> add(
    OnlineSpeakerSeparator& separator, ChunkId chunk, const Voice& voice,
    std::optional<float> weight = 1.0f) {
    auto added = separator.add_features_with_chunk_id(chunk, voice, weight);
    // ASSERT would need a function returning void. The failure is recorded here and an empty pair
    // is handed back.
    EXPECT_TRUE(added.has_value());
    return added.value_or(std::pair<SpeakerAssign, std::vector<ChunkAssignmentChange>>{});
}

// Registered voices 1, 2, 3 on axes 0, 1, 2 (chunks 100 to 102), past the initial state.
OnlineSpeakerSeparator registered_three() {
    OnlineSpeakerSeparator separator(HdbscanMiniBatchConfigCS{});
    for (std::size_t a = 0; a < 3; ++a) {
        EXPECT_EQ(separator.pre_add_features(100 + a, axis(a)), a + 1);
    }
    // The recalculation ends the initial state without ten added chunks. It needs at least three
    // micro-clusters, which the three voices just supply, and as they are at distance 1 from one
    // another none merge and the result is empty.
    EXPECT_EQ(separator.recalc_clusters(), SpeakerChangeResult{});
    EXPECT_FALSE(separator.is_initial_state());
    return separator;
}

TEST(OnlineAddTest, RegisteredVoiceCountsNoAddedChunkAndTheTenthAddedEndsTheInitialState) {
    OnlineSpeakerSeparator separator(HdbscanMiniBatchConfigCS{});
    ASSERT_EQ(*separator.pre_add_features(100, axis(0)), 1u);
    EXPECT_EQ(separator.stable_clusters(),
              (std::vector<StableClusterInfo>{{1, NormalizedVec(axis(0))}}));
    for (ChunkId chunk = 1; chunk <= 9; ++chunk) {
        // Even a chunk near the registered voice is labelled 0 in the initial state.
        EXPECT_EQ(add(separator, chunk, at_distance(0, 0.1, 10 + chunk)).first,
                  (SpeakerAssign{{{0, 0.0f}}, {}}));
    }
    EXPECT_TRUE(separator.is_initial_state());
    // The tenth added chunk triggers the switch; chunk 100 was registered beforehand and is not
    // counted.
    add(separator, 10, axis(20));
    EXPECT_FALSE(separator.is_initial_state());
    // Stored as 0 when it was added, chunk 1 is 0.1 from the registered voice and moves to speaker
    // 1 when the initial chunks are re-evaluated.
    EXPECT_EQ(separator.get_chunk_speaker(1), 1u);
}

TEST(OnlineAddTest, UnmatchedChunkFoundsASpeakerOnlyForAWeightAboveSevenTenths) {
    // The bound is strict, so 0.7 itself founds nothing. NaN fails the comparison and a missing
    // weight does not pass either.
    const struct {
        std::optional<float> weight;
        SpeakerAssign assign;
    } cases[] = {
        {std::nullopt, {{{0, 0.0f}}, {}}},
        {0.7f, {{{0, 0.0f}}, {}}},
        {std::numeric_limits<float>::quiet_NaN(), {{{0, 0.0f}}, {}}},
        {0.71f, {{{4, 1.0f}}, {4}}},
    };
    for (const auto& c : cases) {
        OnlineSpeakerSeparator separator = registered_three();
        // Axis 10 is at distance 1 from all three registered voices, beyond the matching threshold
        // of 0.6, so only the weight decides.
        EXPECT_EQ(add(separator, 10, axis(10), c.weight).first, c.assign);
        // The chunk itself waits for a re-evaluation.
        EXPECT_EQ(separator.get_chunk_speaker(10), 0u);
        // A candidate id of 0 means that no speaker was founded; the centre and the registered ids
        // must agree with it.
        const bool founded = c.assign.candidates[0].speaker_id != 0;
        EXPECT_EQ(separator.representative_embedding(4),
                  founded ? std::optional(normalized_vec_of(axis(10))) : std::nullopt);
        EXPECT_EQ(separator.registered_speaker_ids().contains(4), founded);
        if (founded) {
            // The next chunk of that voice is matched, and the speaker is not new again.
            const auto next = add(separator, 11, lean(axis(10), 30), 0.2f);
            // The weight of 0.2 does not prevent this match: weight restricts founding a speaker,
            // not joining one.
            EXPECT_EQ(next.first.candidates[0].speaker_id, 4u);
            EXPECT_THAT(next.first.new_speaker_ids, IsEmpty());
        }
    }
}

class OnlineMatchTest : public log::testing::LogCaptureTest {};

TEST_F(OnlineMatchTest, MatchScoresOneMinusTheDistanceAndIsNewOnlyOnce) {
    OnlineSpeakerSeparator separator = registered_three();
    // Distance 0 scores 1. Speaker 1 has been registered since the start but is reported as new
    // here, because this is the first time a chunk is matched to it.
    const auto first = add(separator, 10, axis(0));
    EXPECT_EQ(first.first, (SpeakerAssign{{{1, 1.0f}}, {1}}));
    // A matched chunk is stored under its speaker at once, unlike one that founds a speaker.
    EXPECT_EQ(separator.get_chunk_speaker(10), 1u);
    EXPECT_THAT(events(), Contains(trace_line("rep_id: 1, score: 1, registered: true")));
    EXPECT_THAT(events(), Contains(trace_line("新しい話者ID : 1")));

    // At 0.5 the voice is still within 0.6 of speaker 1 and scores 1 - 0.5 = 0.5.
    const auto second = add(separator, 11, at_distance(0, 0.5, 20));
    ASSERT_EQ(second.first.candidates.size(), 1u);
    EXPECT_EQ(second.first.candidates[0].speaker_id, 1u);
    EXPECT_FLOAT_EQ(second.first.candidates[0].probability, 0.5f);
    EXPECT_THAT(second.first.new_speaker_ids, IsEmpty());
}

TEST(OnlineAddTest, MatchOnAnIdAtOrAboveTheCounterLiftsTheCounter) {
    OnlineSpeakerSeparator separator = registered_three();
    // Id 50 is chosen by the caller, far above the next free id, which is 4 at this point.
    ASSERT_TRUE(separator.assign_features_to_speaker(50, 20, axis(7)).has_value());
    EXPECT_EQ(add(separator, 21, lean(axis(7), 30)).first.candidates[0].speaker_id, 50u);
    // After the match the counter stands past 50, so a later new speaker cannot be given an id
    // already in use.
    EXPECT_EQ(separator.reserve_speaker_id(), 51u);
}

TEST(OnlineAssignTest, AssignmentAveragesIntoTheFirstEntryOrAddsOneAndLeavesMicroClusters) {
    OnlineSpeakerSeparator separator = registered_three();
    const std::size_t micro_clusters = separator.micro_clusters().size();
    // Speaker 2 already has a stable entry, which absorbs the voice. Speaker 9 has none, so an
    // entry is appended for it.
    ASSERT_TRUE(separator.assign_features_to_speaker(2, 20, axis(5)).has_value());
    ASSERT_TRUE(separator.assign_features_to_speaker(9, 21, axis(6)).has_value());

    // Speaker 2's centre e1 and the chunk's e5, averaged and renormalised.
    std::vector<float> mean(PROJECTED_SIZE, 0.0f);
    // Half of e1 plus half of e5; normalising makes both components about 0.707.
    mean[1] = 0.5f;
    mean[5] = 0.5f;
    EXPECT_EQ(separator.stable_clusters()[1], (StableClusterInfo{2, NormalizedVec(mean)}));
    EXPECT_EQ(separator.stable_clusters().back(), (StableClusterInfo{9, NormalizedVec(axis(6))}));
    EXPECT_EQ(separator.get_chunk_speaker(20), 2u);
    EXPECT_EQ(separator.get_chunk_speaker(21), 9u);
    // Neither assigned chunk enters a micro-cluster, which matters later because an override needs
    // the chunk to have one.
    EXPECT_EQ(separator.micro_clusters().size(), micro_clusters);
}

TEST(OnlineNewSpeakerTest, StoredChunkMovesToTheNextIdWithItsEmbeddingAsCentre) {
    OnlineSpeakerSeparator separator = registered_three();
    // The low weight keeps the chunk under 0 and founds nobody, so id 4 is still free for the call
    // below.
    add(separator, 10, axis(10), 0.2f);
    const auto moved = separator.new_speaker_for_chunk_id(10);
    ASSERT_TRUE(moved.has_value());
    EXPECT_EQ(*moved, 4u);
    EXPECT_EQ(separator.get_chunk_speaker(10), 4u);
    EXPECT_EQ(separator.representative_embedding(4), normalized_vec_of(axis(10)));
}

class OnlineOverrideTest : public log::testing::LogCaptureTest {};

TEST_F(OnlineOverrideTest, OverrideToTheCurrentSpeakerChangesNothing) {
    OnlineSpeakerSeparator separator = registered_three();
    add(separator, 10, axis(0));
    // The debug text lists the separator's fields, so comparing it catches a side effect in any of
    // them.
    const std::string before = separator.debug_string();

    EXPECT_EQ(separator.override_chunk_speaker(10, 1), SpeakerChangeResult{});
    EXPECT_EQ(separator.debug_string(), before);
}

// A manually assigned chunk has no micro-cluster: the override fails, yet the target speaker
// now counts as reported.
TEST_F(OnlineOverrideTest, ChunkWithoutAMicroClusterFailsAfterMarkingTheTargetReported) {
    OnlineSpeakerSeparator separator = registered_three();
    ASSERT_TRUE(separator.assign_features_to_speaker(2, 50, axis(1)).has_value());
    const auto overridden = separator.override_chunk_speaker(50, 3);
    ASSERT_FALSE(overridden.has_value());
    EXPECT_EQ(overridden.error().error().to_string(), "Invalid chunk id: 50");
    EXPECT_THAT(events(), Contains(trace_line("DEBUG: No mc_idx found for chunk_id 50")));
    // The failure comes before the label is written, so the chunk keeps speaker 2.
    EXPECT_EQ(separator.get_chunk_speaker(50), 2u);

    // A first match would normally list speaker 3 as new. The list is empty because the failed
    // override had already marked 3 as reported.
    EXPECT_EQ(add(separator, 51, axis(2)).first, (SpeakerAssign{{{3, 1.0f}}, {}}));
}

TEST_F(OnlineOverrideTest, OverridingTheOnlyChunkOfASpeakerRemovesThatSpeaker) {
    OnlineSpeakerSeparator separator = registered_three();
    add(separator, 10, axis(10), 0.2f);
    // Reserving uses up id 4, so the new speaker becomes 5.
    ASSERT_EQ(separator.reserve_speaker_id(), 4u);
    ASSERT_EQ(separator.new_speaker_for_chunk_id(10), 5u);

    const auto result = separator.override_chunk_speaker(10, 9);
    ASSERT_TRUE(result.has_value());
    // The three parts are the change of chunk 10 from 5 to 9, the removed speaker 5, which has no
    // chunk left, and the newly reported speaker 9.
    EXPECT_EQ(*result, (SpeakerChangeResult{{{10, 5, 9}}, {5}, {9}}));
    EXPECT_EQ(separator.get_chunk_speaker(10), 9u);
    EXPECT_EQ(separator.representative_embedding(5), std::nullopt);
    EXPECT_THAT(events(),
                Contains(trace_line("DEBUG: Overriding chunk 10 from speaker 5 to speaker 9")));
    // None means that speaker 9 has no reference chunks, so the micro-cluster is not divided by
    // distance.
    EXPECT_THAT(events(),
                Contains(trace_line("DEBUG: manual_assigned_reference for speaker 9: None")));
    EXPECT_THAT(
        events(),
        Contains(trace_line("話者ID 5 を削除しました（他のチャンクで使用されていないため）")));
}

// Three chunks about 0.3 from speaker 1 share one micro-cluster; overriding the middle one to a
// speaker without reference chunks moves it alone into a micro-cluster of its own.
TEST_F(OnlineOverrideTest, OverrideWithoutReferencesSplitsTheChunkOffItsMicroCluster) {
    OnlineSpeakerSeparator separator = registered_three();
    const Voice near_speaker_1 = at_distance(0, 0.3, 20);
    for (ChunkId chunk = 10; chunk <= 12; ++chunk) {
        // The leans use axes 21, 22 and 23, one for each chunk. Two leaned voices are only about
        // 0.004 apart, so they share one micro-cluster, index 3 after the three registered voices.
        add(separator, chunk, lean(near_speaker_1, chunk + 11));
    }
    ASSERT_EQ(separator.micro_clusters().size(), 4u);
    ASSERT_THAT(separator.micro_clusters()[3].chunk_ids, ElementsAre(10u, 11u, 12u));

    const auto result = separator.override_chunk_speaker(11, 9);
    ASSERT_TRUE(result.has_value());
    // Speaker 1 is not listed as removed, since chunks 10 and 12 still use it.
    EXPECT_EQ(*result, (SpeakerChangeResult{{{11, 1, 9}}, {}, {9}}));
    EXPECT_THAT(events(),
                Contains(trace_line("DEBUG: Old micro-cluster[3] has 3 chunks: [10, 11, 12]")));
    ASSERT_EQ(separator.micro_clusters().size(), 5u);
    // The remaining pair keeps index 3, with its count reduced and its centroid recomputed from
    // the two stored embeddings.
    EXPECT_EQ(
        separator.micro_clusters()[3],
        (MicroCluster{NormalizedVec(separator.calc_average_embedding({10, 12})), 2, {10, 12}}));
    // The split-off chunk is appended at the end with its own voice as centroid; axis 22 is chunk
    // 11's lean.
    EXPECT_EQ(separator.micro_clusters()[4],
              (MicroCluster{NormalizedVec(lean(near_speaker_1, 22)), 1, {11}}));
    EXPECT_EQ(separator.get_chunk_speaker(10), 1u);
}

// Chunk 10 (0.004 from e0) shares speaker 1's micro-cluster with its reference chunk 100 but
// was given speaker 4. Overriding it back to 1 divides the micro-cluster by distance to the
// reference chunk and to chunk 10: the reference stays, chunk 10 goes to 1. Every member whose
// speaker differs from the old one is listed as a change.
TEST_F(OnlineOverrideTest, OverrideWithReferencesDividesTheMicroClusterByNearestChunk) {
    OnlineSpeakerSeparator separator = registered_three();
    add(separator, 10, at_distance(0, 0.004, 20));
    ASSERT_THAT(separator.micro_clusters()[0].chunk_ids, ElementsAre(100u, 10u));
    // The new speaker changes only the label: chunk 10 stays in the micro-cluster it shares with
    // chunk 100.
    ASSERT_EQ(separator.new_speaker_for_chunk_id(10), 4u);

    const auto result = separator.override_chunk_speaker(10, 1);
    ASSERT_TRUE(result.has_value());
    // Chunk 100 was under speaker 1 all along, yet it is listed as moving from 4, because the old
    // speaker of the overridden chunk is written for each listed member. Speaker 4 loses its only
    // chunk and is removed; speaker 1 was reported earlier, so nothing is new.
    EXPECT_EQ(*result, (SpeakerChangeResult{{{100, 4, 1}, {10, 4, 1}}, {4}, {}}));
    EXPECT_EQ(separator.get_chunk_speaker(10), 1u);
    const auto& clusters = separator.micro_clusters();
    // The shared micro-cluster is erased and two are appended: 3 - 1 + 2 = 4. Chunks 101 and 102
    // therefore move down to indices 0 and 1, and any index held from before the override is out
    // of date.
    ASSERT_EQ(clusters.size(), 4u);
    EXPECT_THAT(clusters[0].chunk_ids, ElementsAre(101u));
    EXPECT_THAT(clusters[1].chunk_ids, ElementsAre(102u));
    EXPECT_EQ(clusters[2],
              (MicroCluster{NormalizedVec(separator.calc_average_embedding({10})), 1, {10}}));
    EXPECT_EQ(clusters[3], (MicroCluster{NormalizedVec(axis(0)), 1, {100}}));
}

class OnlineRecalcTest : public log::testing::LogCaptureTest {};

// Registered voices 1 and 2 (0.36 apart) merge; the re-evaluation moves speaker 2's chunk to
// the root 1, so speaker 2 is removed. Chunk 3, overridden to 7 during the initial state and
// near nothing, is re-evaluated to 0, which enters the registered ids but is never removed.
TEST_F(OnlineRecalcTest, RecalculationRemovesRegisteredSpeakersNoChunkUsesButNeverZero) {
    OnlineSpeakerSeparator separator(HdbscanMiniBatchConfigCS{});
    ASSERT_EQ(*separator.pre_add_features(1, planar(0.8f, 0.6f, 0.0f)), 1u);
    ASSERT_EQ(*separator.pre_add_features(2, planar(0.8f, 0.0f, 0.6f)), 2u);
    add(separator, 3, axis(5));
    // The label 0 is not reported as a removed speaker although its only chunk leaves it.
    ASSERT_EQ(separator.override_chunk_speaker(3, 7), (SpeakerChangeResult{{{3, 0, 7}}, {}, {7}}));

    const auto result = separator.recalc_clusters();
    ASSERT_TRUE(result.has_value());
    // Chunk 3 comes first, as a chunk of the initial state, followed by the move caused by the
    // merge. Speaker 7 loses its only chunk too but is not listed as removed: it is not among the
    // registered ids logged below, and only those are considered.
    EXPECT_EQ(*result, (SpeakerChangeResult{{{3, 7, 0}, {2, 2, 1}}, {2}, {}}));
    EXPECT_EQ(separator.registered_speaker_ids(), (std::set<SpeakerId>{0, 1}));
    EXPECT_EQ(separator.representative_embedding(2), std::nullopt);
    EXPECT_EQ(separator.speaker_count(), 1u);
    EXPECT_THAT(events(),
                Contains(trace_line("DEBUG recalc_clusters: registered_speaker_ids: {0, 1, 2}")));
    EXPECT_THAT(events(), Contains(trace_line("DEBUG recalc_clusters: unused_speakers: [2]")));
    EXPECT_THAT(events(),
                Contains(CapturedEvent{log::Level::Debug, std::string(ONLINE_SEPARATOR_TARGET),
                                       "再計算で話者ID 2 を削除しました（使用されていないため）"}));
}

TEST(OnlineDebugTest, DebugFormNamesEveryFieldInOrder) {
    // 0.5 is exact in binary, so it prints without rounding digits.
    OnlineSpeakerSeparator separator(HdbscanMiniBatchConfigCS{.micro_dist_threshold = 0.5f});
    const std::string debug = separator.debug_string();
    // The fragments leave out the middle of the parent list and the earlier config fields; the
    // text within each fragment must match exactly.
    const char* fields[] = {"OnlineSpeakerSeparator { union_find: UnionFind { parent: [0, 1, 2,",
                            ", 2000] }, micro_clusters: [], chunk_to_mc_index: {}, "
                            "stable_clusters: [], next_stable_id: 1, "
                            "manual_assigned_reference: {}, config: HdbscanMiniBatchConfigCS {",
                            "micro_dist_threshold: 0.5 }, merges: [], chunk_id_to_embedding: {}, "
                            "chunk_id_to_speaker: {}, next_chunk_id: 1, current_index: 0, "
                            "registered_speaker_ids: {}, is_initial_state: true, "
                            "original_micro_dist_threshold: 0.5, initial_chunk_ids: [], "
                            "gui_notified_speaker_ids: {} }"};
    std::size_t from = 0;
    for (const char* field : fields) {
        // Each search starts where the previous fragment was found, so the fragments have to
        // appear in this order.
        const std::size_t at = debug.find(field, from);
        ASSERT_NE(at, std::string::npos) << field;
        from = at;
    }
}

}  // namespace
}  // namespace razuvod::engine
