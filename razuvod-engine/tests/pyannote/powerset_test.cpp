#include "pyannote/powerset.hpp"

#include <cmath>
#include <limits>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace razuvod::engine::pyannote {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(StackChunks, PadsTheLastChunkWithZeros) {
    struct Case {
        std::size_t samples;
        std::size_t chunks;
    };
    for (const Case c :
         {Case{0, 0}, Case{1, 1}, Case{160000, 1}, Case{160001, 2}, Case{320000, 2}}) {
        std::vector<float> samples(c.samples);
        for (std::size_t i = 0; i < samples.size(); ++i) {
            samples[i] = static_cast<float>(i % 1000) + 1.0F;
        }
        const Array3 stacked = stack_chunks(samples);
        ASSERT_EQ(stacked.shape[0], c.chunks) << c.samples;
        EXPECT_EQ(stacked.shape[1], 1U);
        EXPECT_EQ(stacked.shape[2], CHUNK_SAMPLES);
        ASSERT_EQ(stacked.values.size(), c.chunks * CHUNK_SAMPLES);
        for (std::size_t i = 0; i < stacked.values.size(); ++i) {
            const float expected = i < samples.size() ? samples[i] : 0.0F;
            ASSERT_EQ(stacked.values[i], expected) << c.samples << " at " << i;
        }
    }
}

constexpr float NO = -10.0F;
constexpr float YES = -0.1F;

// Network output of `chunks` × `frames` frames with the given class per frame (-1: NaN row).
Array3 output_of(std::size_t chunks, std::size_t frames, const std::vector<int>& classes) {
    Array3 output;
    output.shape = {chunks, frames, 7};
    for (int chosen : classes) {
        for (int c = 0; c < 7; ++c) {
            output.values.push_back(chosen < 0 ? std::numeric_limits<float>::quiet_NaN()
                                               : (c == chosen ? YES : NO));
        }
    }
    return output;
}

TEST(AnnotatePowerset, RunsPerSpeakerAcrossChunks) {
    // Two chunks of 4 frames (2.5 s each). Speaker 1 in frames 1-2, speaker 2 from frame 2
    // (overlap class 4) through the chunk boundary to frame 5; speaker 3 in the last frame.
    const Array3 output = output_of(2, 4, {0, 1, 4, 2, 2, 2, 0, 3});
    const Annotation annotation = annotate_powerset(output);

    EXPECT_EQ(annotation.uri, "uri");
    EXPECT_THAT(annotation.itertracks(), ElementsAre(Track{{2.5F, 7.5F}, "1", "speaker_1"},
                                                     Track{{5.0F, 15.0F}, "1", "speaker_2"},
                                                     Track{{17.5F, 20.0F}, "1", "speaker_3"}));
}

TEST(AnnotatePowerset, ActiveAtTheEndRunsToTheEndOfThePaddedChunk) {
    const Annotation annotation = annotate_powerset(output_of(1, 4, {1, 1, 1, 1}));
    EXPECT_THAT(annotation.itertracks(), ElementsAre(Track{{0.0F, 10.0F}, "1", "speaker_1"}));
}

TEST(AnnotatePowerset, FullOverlapLeavesTheHigherSpeakersLabel) {
    struct Case {
        int overlap_class;
        const char* label;
    };
    for (const Case c : {Case{4, "speaker_2"}, Case{5, "speaker_3"}, Case{6, "speaker_3"}}) {
        const Annotation annotation =
            annotate_powerset(output_of(1, 2, {c.overlap_class, c.overlap_class}));
        EXPECT_THAT(annotation.itertracks(), ElementsAre(Track{{0.0F, 10.0F}, "1", c.label}))
            << c.overlap_class;
    }
}

TEST(AnnotatePowerset, NaNFramesAndTiesChooseAsDocumented) {
    // A NaN row has no class; a row with NaNs takes the maximum of the rest; a tie keeps the
    // first class.
    Array3 output = output_of(1, 4, {1, -1, 0, 0});
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Frame 2: NaN in class 0, speaker 2 most probable.
    output.values[2 * 7 + 0] = nan;
    output.values[2 * 7 + 2] = YES;
    // Frame 3: speakers 3 and 1+2 tie; class 3 comes first.
    output.values[3 * 7 + 0] = NO;
    output.values[3 * 7 + 3] = YES;
    output.values[3 * 7 + 4] = YES;
    EXPECT_THAT(
        annotate_powerset(output).itertracks(),
        ElementsAre(Track{{0.0F, 2.5F}, "1", "speaker_1"}, Track{{5.0F, 7.5F}, "1", "speaker_2"},
                    Track{{7.5F, 10.0F}, "1", "speaker_3"}));
}

TEST(AnnotatePowerset, SilenceAndNoFramesGiveNoSegments) {
    EXPECT_THAT(annotate_powerset(output_of(2, 3, {0, 0, 0, 0, 0, 0})).tracks, IsEmpty());
    EXPECT_THAT(annotate_powerset(output_of(1, 0, {})).tracks, IsEmpty());
}

}  // namespace
}  // namespace razuvod::engine::pyannote
