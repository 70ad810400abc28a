// Online assignment of the VB-HMM separator: nearest speaker or unknown, candidates, weights,
// the resegmentation period and manual assignments.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "log/testing/log_capture.hpp"
#include "synthetic_voices.hpp"
#include "transcript_data/speaker_diarization/separator/vbhmm/vbhmm_separator.hpp"

namespace razuvod::engine {
namespace {

using synthetic::at_distance;
using synthetic::axis;
using synthetic::unit;
using synthetic::Voice;
using ::testing::ElementsAre;
using ::testing::FloatNear;
using ::testing::Pointwise;

using Added = std::pair<SpeakerAssign, std::vector<ChunkAssignmentChange>>;

// Unwraps the result, so callers can use the assignment and the changes directly. Leaving out the
// weight passes 1.0, while an explicit nullopt reaches the separator as a missing weight.
Added add(VbHmmSeparator& separator, ChunkId chunk, const Voice& voice,
          std::optional<float> weight = 1.0f) {
    return separator.add_features_with_chunk_id(chunk, voice, weight).value();
}

// The tests below lean on these defaults: 0.25 separates known from unknown, 5 added chunks
// trigger a resegmentation, a run of 3 unknown chunks can become a speaker, and adaptive radii
// need 5 points. Changing one of them calls for new numbers there.
TEST(VbHmmConfigTest, DefaultsAreTheSystemValues) {
    std::string text;
    VbHmmConfig{}.write_debug(text);
    EXPECT_EQ(text,
              "VbHmmConfig { switch_prob: 0.1, stable_match_threshold: 0.25, "
              "resegment_chunk_size: 5, resegment_tail_len: Some(30), emission_alpha: 3.0, "
              "unknown_min_duration: 3, adaptive_radius_enabled: true, adaptive_radius_z: 4.0, "
              "adaptive_radius_margin: 0.01, adaptive_radius_min_points: 5, var_epsilon: 5e-05, "
              "split_enabled: true, split_min_cluster_size: 8, split_min_each_size: 3, "
              "split_wcss_reduction_ratio: 0.25, split_min_center_cos_dist: 0.12, "
              "split_max_per_resegment: 1, split_kmeans_iters: 5 }");
}

TEST(VbHmmAssignmentTest, FirstChunkFoundsSpeakerOne) {
    VbHmmSeparator separator(VbHmmConfig{});
    const Added added = add(separator, 10, axis(0));
    EXPECT_EQ(added.first, (SpeakerAssign{{{1, 0.5f}}, {1}}));
    EXPECT_TRUE(added.second.empty());
    EXPECT_EQ(separator.get_chunk_speaker(10), 1u);
    EXPECT_EQ(separator.speaker_count(), 1u);
}

// The default threshold of 0.25 lies between the two distances. The speaker has a single chunk,
// fewer than the five an adaptive radius needs, so the fixed threshold decides.
TEST(VbHmmAssignmentTest, ChunkBeyondTheThresholdIsUnknownYetNamesTheNearestCandidate) {
    const struct {
        double distance;
        SpeakerId speaker;
    } cases[] = {{0.2, 1}, {0.3, UNKNOWN_SPEAKER}};
    for (const auto& c : cases) {
        VbHmmSeparator separator(VbHmmConfig{});
        add(separator, 1, axis(0));
        const Added added = add(separator, 2, at_distance(0, c.distance, 1));
        EXPECT_EQ(separator.get_chunk_speaker(2), c.speaker) << c.distance;
        // The candidate list is the same in both rows, so it does not show whether the chunk was
        // accepted; a caller has to ask get_chunk_speaker for that.
        EXPECT_EQ(added.first, (SpeakerAssign{{{1, 0.5f}}, {}})) << c.distance;
        EXPECT_TRUE(added.second.empty());
    }
}

// Six chunks all at distance 0.05 from the centroid e0 (turned towards ±e1, ±e2, ±e3, so their
// mean stays on e0): σ is floored at 0.001, the radius is 0.054 and the threshold 0.064.
TEST(VbHmmAssignmentTest, AdaptiveRadiusTightensTheThreshold) {
    // The threshold comes from 0.05 + 4.0 * 0.001 = 0.054 plus the margin 0.01, which gives 0.064.
    // Both distances are well below the fixed 0.25, so the second row fails if the radius is
    // ignored.
    const struct {
        double distance;
        SpeakerId speaker;
    } cases[] = {{0.06, 1}, {0.07, UNKNOWN_SPEAKER}};
    for (const auto& c : cases) {
        VbHmmSeparator separator(VbHmmConfig{});
        std::vector<Voice> voices;
        for (const std::size_t towards : {1, 2, 3}) {
            voices.push_back(at_distance(0, 0.05, towards));
            voices.push_back(at_distance(0, 0.05, towards));
            // Flipping the sideways component keeps the length and the distance from e0, and the
            // two chunks of a pair cancel each other sideways.
            voices.back()[towards] = -voices.back()[towards];
        }
        // The first chunk founds speaker 1 and the others are assigned to it by hand, so the
        // cluster is exact whatever the matching would decide. Six chunks are enough for the
        // adaptive radius, and none of these calls advances the resegmentation period.
        ASSERT_EQ(*separator.pre_add_features(1, voices[0]), 1u);
        for (ChunkId chunk = 2; chunk <= voices.size(); ++chunk) {
            ASSERT_TRUE(separator.assign_features_to_speaker(1, chunk, voices[chunk - 1]));
        }
        // The distances in the table are measured from e0, so they mean distance from the speaker
        // only if the centroid really lies there.
        ASSERT_THAT(*separator.representative_embedding(1), Pointwise(FloatNear(1e-6f), axis(0)));
        add(separator, 100, at_distance(0, c.distance, 4));
        EXPECT_EQ(separator.get_chunk_speaker(100), c.speaker) << c.distance;
    }
}

TEST(VbHmmAssignmentTest, CandidatesAreTheThreeMostLikelySpeakers) {
    VbHmmSeparator separator(VbHmmConfig{});
    for (ChunkId chunk = 1; chunk <= 4; ++chunk) {
        // Each axis is at distance 1 from the others, and the speaker id equals the chunk id,
        // which the checks below rely on.
        ASSERT_EQ(*separator.pre_add_features(chunk, axis(chunk)), chunk);
    }
    const Added added = add(separator, 10, unit({}));  // a zero vector: equally far from all
    EXPECT_EQ(separator.get_chunk_speaker(10), UNKNOWN_SPEAKER);
    ASSERT_EQ(added.first.candidates.size(), 3u);
    EXPECT_EQ(added.first.candidates[0].speaker_id, 1u);  // equal probabilities keep id order
    EXPECT_EQ(added.first.candidates[2].speaker_id, 3u);
    // Four equally likely speakers at 0.2 each add up to 0.8, so one more equal share stays
    // outside the speaker candidates. With a single speaker the same split gives the 0.5 seen in
    // the tests above.
    EXPECT_FLOAT_EQ(added.first.candidates[0].probability, 0.2f);

    // The cosine to axis 3 is 0.9 and to axis 2 about 0.44, so the distances are 0.1 and about
    // 0.56, against 1 for speakers 1 and 4. That fixes the first two places.
    Voice near_third = at_distance(3, 0.1, 2);
    const Added near = add(separator, 11, near_third);
    EXPECT_EQ(separator.get_chunk_speaker(11), 3u);
    ASSERT_EQ(near.first.candidates.size(), 3u);
    EXPECT_EQ(near.first.candidates[0].speaker_id, 3u);
    EXPECT_EQ(near.first.candidates[1].speaker_id, 2u);
    EXPECT_GT(near.first.candidates[0].probability, near.first.candidates[1].probability);
    EXPECT_LE(near.first.candidates[0].probability, 0.5f);
}

// A weight counts clamped to 0 … 1: the centroid of two chunks is as with the clamped weight.
TEST(VbHmmAssignmentTest, WeightsAreClampedToZeroToOne) {
    const Voice first = axis(0);
    const Voice second = at_distance(0, 0.2, 1);
    const struct {
        std::optional<float> given;
        float counted;
    } cases[] = {{7.5f, 1.0f}, {-1.0f, 0.0f}, {std::nullopt, 1.0f}, {0.5f, 0.5f}};
    for (const auto& c : cases) {
        VbHmmSeparator separator(VbHmmConfig{});
        add(separator, 1, first);
        add(separator, 2, second, c.given);
        // The chunk must join speaker 1, or its weight would not enter this centroid at all.
        // Distance 0.2 is within the 0.25 threshold.
        ASSERT_EQ(separator.get_chunk_speaker(2), 1u);
        Voice expected{};
        for (std::size_t i = 0; i < expected.size(); ++i) {
            // A weight of 0 leaves the sum at the first voice, so the centroid stays on axis 0; a
            // weight of 1 places it halfway between the two voices.
            expected[i] = first[i] + c.counted * second[i];
        }
        EXPECT_THAT(*separator.representative_embedding(1),
                    Pointwise(FloatNear(1e-6f), unit(expected)))
            << c.given.value_or(-99.0f);
    }
}

// The weight of -1 is clamped to 0. The chunk still founds speaker 1 and keeps that label, but it
// adds nothing to a centroid, so the speaker is left out of the count and the sole candidate is
// the unknown speaker with probability 0.
TEST(VbHmmAssignmentTest, SpeakerWhoseOnlyChunkWeighsNothingHasNoModel) {
    VbHmmSeparator separator(VbHmmConfig{});
    const Added added = add(separator, 1, axis(0), -1.0f);
    EXPECT_EQ(added.first, (SpeakerAssign{{{UNKNOWN_SPEAKER, 0.0f}}, {1}}));
    EXPECT_EQ(separator.get_chunk_speaker(1), 1u);
    EXPECT_EQ(separator.speaker_count(), 0u);
    EXPECT_EQ(separator.representative_embedding(1), std::nullopt);
}

// Far chunks stay unknown until a resegmentation promotes a run of three; only
// add_features_with_chunk_id counts towards the period of five.
TEST(VbHmmAssignmentTest, EveryFifthAddedChunkResegmentsAndSeedingOrAssigningDoNotCount) {
    VbHmmSeparator separator(VbHmmConfig{});
    ASSERT_EQ(*separator.pre_add_features(100, axis(100)), 1u);
    std::set<int> resegmented_at;
    Added fifth;
    for (int call = 1; call <= 12; ++call) {
        // Seeding here puts a known chunk between 2 and 3, which cuts the unknown run in two. If
        // seeding counted towards the period, a resegmentation would come before the 5th call.
        if (call == 3) {
            ASSERT_EQ(*separator.pre_add_features(101, axis(101)), 2u);
        }
        // If this assignment counted, the second resegmentation would come at call 9. It also cuts
        // the next run: 6 and 7 stay too short, while 8, 9 and 10 become speaker 4.
        if (call == 8) {
            ASSERT_TRUE(separator.assign_features_to_speaker(1, 102, axis(100)).has_value());
        }
        const ChunkId chunk = static_cast<ChunkId>(call);
        // Every chunk has an axis of its own, at distance 1 from all earlier voices, so none can
        // join a speaker when it is added.
        const Added added = add(separator, chunk, axis(chunk));
        if (!added.second.empty()) {
            resegmented_at.insert(call);
        }
        if (call == 5) {
            fifth = added;
        }
    }
    EXPECT_EQ(resegmented_at, (std::set<int>{5, 10}));
    // Order: 100, 1, 2, 101, 3, 4, 5 → the run 3, 4, 5 became speaker 3 at the 5th call; the
    // run 1, 2 is too short.
    EXPECT_THAT(fifth.second,
                ElementsAre(ChunkAssignmentChange{3, 0, 3}, ChunkAssignmentChange{4, 0, 3},
                            ChunkAssignmentChange{5, 0, 3}));
    EXPECT_EQ(fifth.first.new_speaker_ids, std::set<SpeakerId>{3});
    EXPECT_EQ(separator.get_chunk_speaker(2), UNKNOWN_SPEAKER);
    EXPECT_EQ(separator.get_chunk_speaker(8), 4u);
    // Chunk 11 came after the second resegmentation, and the loop ends before a third would be due
    // at call 15.
    EXPECT_EQ(separator.get_chunk_speaker(11), UNKNOWN_SPEAKER);
}

// The chunk was the only one of speaker 1, so moving it takes the centroid away. The old id is not
// handed out again: the chunk gets 2, and the count stays at one speaker with a model.
TEST(VbHmmAssignmentTest, NewSpeakerForAChunkLeavesItsOldSpeakerWithoutARepresentative) {
    VbHmmSeparator separator(VbHmmConfig{});
    ASSERT_EQ(*separator.pre_add_features(1, axis(0)), 1u);
    EXPECT_EQ(*separator.new_speaker_for_chunk_id(1), 2u);
    EXPECT_EQ(separator.get_chunk_speaker(1), 2u);
    EXPECT_EQ(separator.representative_embedding(1), std::nullopt);
    EXPECT_NE(separator.representative_embedding(2), std::nullopt);
    EXPECT_EQ(separator.speaker_count(), 1u);
}

class VbHmmManualAssignTest : public log::testing::LogCaptureTest {};

TEST_F(VbHmmManualAssignTest, AssignmentLocksAndAssigningToUnknownUnlocks) {
    VbHmmSeparator separator(VbHmmConfig{});
    ASSERT_EQ(*separator.pre_add_features(1, axis(0)), 1u);
    ASSERT_EQ(*separator.pre_add_features(2, axis(1)), 2u);
    // Chunk 7 has exactly the voice of speaker 1 but is given to speaker 2, so the label and the
    // distance disagree and the lock alone can hold it there.
    ASSERT_TRUE(separator.assign_features_to_speaker(2, 7, axis(0)).has_value());  // new: no line
    ASSERT_TRUE(separator.assign_features_to_speaker(2, 7, axis(0)).has_value());  // same: no line
    EXPECT_EQ(separator.get_chunk_speaker(7), 2u);

    // Locked to speaker 2, the chunk stays there although it sits on speaker 1's centroid.
    separator.run_viterbi_update_assignments(std::nullopt);
    EXPECT_EQ(separator.get_chunk_speaker(7), 2u);

    // Speaker 0 is the unknown speaker. Assigning to it drops the lock, and the next Viterbi run
    // is free to move the chunk to the nearest speaker.
    ASSERT_TRUE(separator.assign_features_to_speaker(0, 7, axis(0)).has_value());
    separator.run_viterbi_update_assignments(std::nullopt);
    EXPECT_EQ(separator.get_chunk_speaker(7), 1u);

    const std::string target = "razuvod_engine::transcribe::speaker_diarization::separator::vbhmm";
    // The list must match completely, so seeding, the two assignments to speaker 2 and both
    // Viterbi runs must leave no captured event.
    EXPECT_THAT(events(), ElementsAre(log::testing::CapturedEvent{
                              log::Level::Trace, target,
                              "VBHMM manual assign: chunk_id=7 speaker 2 -> 0 (unlock)"}));
}

}  // namespace
}  // namespace razuvod::engine
