// Resegmentation of the VB-HMM separator: unknown stretches, splits, the Viterbi window and
// locks; manual overrides and the full recalculation.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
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
using ::testing::IsEmpty;

constexpr std::string_view TARGET =
    "razuvod_engine::transcribe::speaker_diarization::separator::vbhmm";

void must_add(VbHmmSeparator& separator, ChunkId chunk, const Voice& voice, float weight = 1.0f) {
    ASSERT_TRUE(separator.add_features_with_chunk_id(chunk, voice, weight).has_value());
}

// The voice leaned slightly towards an axis of its own, so no two chunks are identical.
Voice jitter(const Voice& voice, std::size_t axis_index) {
    Voice v = voice;
    v[axis_index] += 0.02f;
    return unit(v);
}

TEST(VbHmmResegmentationTest, ThreeUnknownChunksInARowBecomeOneSpeakerTwoDoNot) {
    const struct {
        std::size_t unknown_run;
        SpeakerId promoted_to;
    } cases[] = {{2, UNKNOWN_SPEAKER}, {3, 2}};
    for (const auto& c : cases) {
        VbHmmSeparator separator(VbHmmConfig{});
        ASSERT_EQ(*separator.pre_add_features(100, axis(0)), 1u);
        // The run of far (unknown) chunks, then chunks of speaker 1 up to the 5th added chunk.
        for (ChunkId chunk = 1; chunk <= 5; ++chunk) {
            const Voice voice =
                chunk <= c.unknown_run ? axis(10 + chunk) : at_distance(0, 0.05, 20 + chunk);
            must_add(separator, chunk, voice);
        }
        for (ChunkId chunk = 1; chunk <= c.unknown_run; ++chunk) {
            EXPECT_EQ(separator.get_chunk_speaker(chunk), c.promoted_to) << c.unknown_run;
        }
        EXPECT_EQ(separator.get_chunk_speaker(5), 1u);
    }
}

// Half A: four chunks around e0 (weight 1). Half B: `b_count` chunks around the direction 0.2
// from e0 towards e1 (weight 0.4), so the weighted group centre lies nearer to A and B is the
// half that moves.
struct TwoVoiceGroup {
    std::vector<ChunkId> a;
    std::vector<ChunkId> b;
};

TwoVoiceGroup add_two_voice_group(VbHmmSeparator& separator, ChunkId first_chunk,
                                  std::size_t base_axis, std::size_t b_count,
                                  bool seed_first = false) {
    TwoVoiceGroup group;
    const Voice a_centre = axis(base_axis);
    const Voice b_centre = at_distance(base_axis, 0.2, base_axis + 1);
    ChunkId chunk = first_chunk;
    for (std::size_t i = 0; i < 4 || i < b_count; ++i) {
        if (i < 4) {
            const Voice voice = jitter(a_centre, base_axis + 10 + i);
            if (seed_first && i == 0) {
                separator.pre_add_features(chunk, voice).value();
            } else {
                must_add(separator, chunk, voice);
            }
            group.a.push_back(chunk++);
        }
        if (i < b_count) {
            must_add(separator, chunk, jitter(b_centre, base_axis + 20 + i), 0.4f);
            group.b.push_back(chunk++);
        }
    }
    return group;
}

VbHmmConfig without_periodic_resegmentation() {
    return VbHmmConfig{.resegment_chunk_size = 0, .adaptive_radius_enabled = false};
}

TEST(VbHmmResegmentationTest, GroupOfEightInTwoTightHalvesSplitsSevenNever) {
    for (const std::size_t b_count : {4, 3}) {
        VbHmmSeparator separator(without_periodic_resegmentation());
        const TwoVoiceGroup group = add_two_voice_group(separator, 1, 0, b_count);
        for (const ChunkId chunk : group.b) {
            ASSERT_EQ(separator.get_chunk_speaker(chunk), 1u);
        }

        const std::vector<ChunkAssignmentChange> changes =
            separator.resegment_and_collect_changes();
        std::vector<ChunkAssignmentChange> expected;
        if (b_count == 4) {
            for (const ChunkId chunk : group.b) {
                expected.push_back({chunk, 1, 2});
            }
        }
        EXPECT_EQ(changes, expected) << 4 + b_count << " chunks";
        EXPECT_EQ(separator.speaker_count(), b_count == 4 ? 2u : 1u);
    }
}

// Two such groups, speakers 1 and 2; at most one split per resegmentation, visited by id.
TEST(VbHmmResegmentationTest, LockedChunkDropsItsSplitAndTheNextGroupSplitsInstead) {
    for (const bool lock : {false, true}) {
        VbHmmSeparator separator(without_periodic_resegmentation());
        const TwoVoiceGroup first = add_two_voice_group(separator, 1, 0, 4);
        const TwoVoiceGroup second = add_two_voice_group(separator, 101, 50, 4, true);
        ASSERT_EQ(separator.get_chunk_speaker(second.b.back()), 2u);
        if (lock) {
            const ChunkId locked = first.b.front();
            ASSERT_TRUE(
                separator.assign_features_to_speaker(1, locked, jitter(at_distance(0, 0.2, 1), 20))
                    .has_value());
        }

        separator.resegment_and_collect_changes();
        const std::vector<ChunkId>& moved = lock ? second.b : first.b;
        const std::vector<ChunkId>& stayed = lock ? first.b : second.b;
        for (const ChunkId chunk : moved) {
            EXPECT_EQ(separator.get_chunk_speaker(chunk), 3u) << "lock " << lock;
        }
        for (const ChunkId chunk : stayed) {
            EXPECT_NE(separator.get_chunk_speaker(chunk), 3u) << "lock " << lock;
        }
    }
}

// Speakers 1 (e0) and 2 (e1); chunk X on speaker 2's voice amid speaker 1's turn. At full weight
// its emission decides; at a tiny weight the cost of switching twice outweighs it and the pass
// smooths X into the turn.
TEST(VbHmmResegmentationTest, ViterbiPassSmoothsALightChunkIntoTheSurroundingTurn) {
    const struct {
        float weight;
        SpeakerId decoded;
    } cases[] = {{1.0f, 2}, {5e-5f, 1}};
    for (const auto& c : cases) {
        VbHmmSeparator separator(without_periodic_resegmentation());
        ASSERT_EQ(*separator.pre_add_features(101, axis(0)), 1u);
        ASSERT_EQ(*separator.pre_add_features(102, axis(1)), 2u);
        must_add(separator, 1, axis(0));
        must_add(separator, 2, axis(0));
        must_add(separator, 3, axis(1), c.weight);
        must_add(separator, 4, axis(0));
        must_add(separator, 5, axis(0));
        ASSERT_EQ(separator.get_chunk_speaker(3), 2u);

        separator.run_viterbi_update_assignments(std::nullopt);
        EXPECT_EQ(separator.get_chunk_speaker(3), c.decoded) << c.weight;
        EXPECT_EQ(separator.get_chunk_speaker(102), 2u);
        EXPECT_EQ(separator.get_chunk_speaker(5), 1u);
    }
}

// Chunks 1 … 10 are set to unknown by hand (without a lock) among 40 chunks of speaker 1: only
// a pass over the whole order takes them back.
TEST(VbHmmResegmentationTest, ViterbiPassLeavesChunksBeforeItsWindowAlone) {
    const struct {
        std::optional<std::size_t> tail;
        SpeakerId early_chunks;
    } cases[] = {{30, UNKNOWN_SPEAKER}, {std::nullopt, 1}};
    for (const auto& c : cases) {
        VbHmmSeparator separator(without_periodic_resegmentation());
        std::vector<Voice> voices;
        for (ChunkId chunk = 1; chunk <= 40; ++chunk) {
            voices.push_back(at_distance(0, 0.05, chunk));
            must_add(separator, chunk, voices.back());
            ASSERT_EQ(separator.get_chunk_speaker(chunk), 1u);
        }
        for (ChunkId chunk = 1; chunk <= 10; ++chunk) {
            ASSERT_TRUE(separator.assign_features_to_speaker(0, chunk, voices[chunk - 1]));
        }

        separator.run_viterbi_update_assignments(c.tail);
        for (ChunkId chunk = 1; chunk <= 40; ++chunk) {
            EXPECT_EQ(separator.get_chunk_speaker(chunk), chunk <= 10 ? c.early_chunks : 1u)
                << "chunk " << chunk;
        }
    }
}

class VbHmmOverrideTest : public log::testing::LogCaptureTest {
  protected:
    // Speakers 1, 2 and 3, one chunk each (chunk i on axis i).
    void SetUp() override {
        LogCaptureTest::SetUp();
        for (ChunkId chunk = 1; chunk <= 3; ++chunk) {
            ASSERT_EQ(*separator.pre_add_features(chunk, axis(chunk)), chunk);
        }
    }

    VbHmmSeparator separator{VbHmmConfig{}};
};

TEST_F(VbHmmOverrideTest, MovingTheOnlyChunkOfASpeakerRemovesThatSpeaker) {
    ASSERT_EQ(separator.reserve_speaker_id(), 4u);
    const auto moved = separator.override_chunk_speaker(3, 4);
    ASSERT_TRUE(moved.has_value());
    EXPECT_EQ(*moved, (SpeakerChangeResult{{{3, 3, 4}}, {3}, {}}));
    EXPECT_EQ(separator.get_chunk_speaker(3), 4u);
    EXPECT_EQ(separator.representative_embedding(3), std::nullopt);
    const Voice moved_voice = axis(3);
    EXPECT_EQ(separator.representative_embedding(4),
              std::vector<float>(moved_voice.begin(), moved_voice.end()));

    const auto unknown = separator.override_chunk_speaker(3, UNKNOWN_SPEAKER);
    ASSERT_TRUE(unknown.has_value());
    EXPECT_EQ(*unknown, (SpeakerChangeResult{{{3, 4, 0}}, {4}, {}}));
    EXPECT_EQ(separator.speaker_count(), 2u);

    EXPECT_THAT(
        events(),
        ElementsAre(
            log::testing::CapturedEvent{log::Level::Trace, std::string(TARGET),
                                        "VBHMM override: chunk_id=3 speaker 3 -> 4 (locked)"},
            log::testing::CapturedEvent{log::Level::Trace, std::string(TARGET),
                                        "VBHMM override: chunk_id=3 speaker 4 -> 0 (unlock)"}));
}

TEST_F(VbHmmOverrideTest, OverridingToTheSameSpeakerChangesNothingAndLocksNothing) {
    const std::string before = separator.debug_string();
    const auto same = separator.override_chunk_speaker(2, 2);
    ASSERT_TRUE(same.has_value());
    EXPECT_EQ(*same, SpeakerChangeResult{});
    EXPECT_EQ(separator.debug_string(), before);
    EXPECT_THAT(events(), IsEmpty());
}

// Chunk 10 sits on speaker 1's voice and is moved by hand. The lock binds the Viterbi pass only
// while the chosen speaker has a centroid: with weight 0 the chunk gives its new speaker none.
TEST(VbHmmOverrideLockTest, LockBindsOnlyWhileItsSpeakerHasACentroid) {
    const struct {
        float weight;
        bool target_modelled;
    } cases[] = {{1.0f, true}, {0.0f, false}};
    for (const auto& c : cases) {
        VbHmmSeparator fresh{VbHmmConfig{}};
        for (ChunkId chunk = 1; chunk <= 3; ++chunk) {
            ASSERT_EQ(*fresh.pre_add_features(chunk, axis(chunk)), chunk);
        }
        const SpeakerId target = fresh.reserve_speaker_id();
        must_add(fresh, 10, axis(1), c.weight);
        ASSERT_EQ(fresh.get_chunk_speaker(10), 1u);
        ASSERT_TRUE(fresh.override_chunk_speaker(10, target).has_value());
        ASSERT_EQ(fresh.representative_embedding(target).has_value(), c.target_modelled);

        fresh.run_viterbi_update_assignments(std::nullopt);
        EXPECT_EQ(fresh.get_chunk_speaker(10) == target, c.target_modelled) << c.weight;
    }
}

TEST(VbHmmRecalcTest, RecalculationPromotesUnknownStretchesAndReportsNoNewSpeakers) {
    VbHmmSeparator separator(without_periodic_resegmentation());
    ASSERT_EQ(*separator.pre_add_features(100, axis(0)), 1u);
    for (ChunkId chunk = 1; chunk <= 3; ++chunk) {
        must_add(separator, chunk, axis(chunk));
    }
    const auto recalculated = separator.recalc_clusters();
    ASSERT_TRUE(recalculated.has_value());
    EXPECT_EQ(*recalculated, (SpeakerChangeResult{{{1, 0, 2}, {2, 0, 2}, {3, 0, 2}}, {}, {}}));
    EXPECT_EQ(separator.speaker_count(), 2u);
}

}  // namespace
}  // namespace razuvod::engine
