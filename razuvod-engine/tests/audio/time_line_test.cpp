// Frame arithmetic, the time-line converters, the audio queue and stamped audio.
#include <gtest/gtest.h>

#include "audio/data.hpp"
#include "audio/frame_time.hpp"
#include "audio/queue.hpp"
#include "audio/time_converter.hpp"
#include "audio_test_support.hpp"

namespace razuvod::engine {
namespace {

using namespace testing;
using Offsets = AudioTimeConverter::Offsets;

// At this rate 16000 frames last one second and 16 frames one millisecond, which the expected
// times below rely on.
const AudioSpec MONO_16K = float_spec(1, 16000);

// Both directions lose precision, and the way back truncates: 251 / 16000 s becomes 15687499 ns,
// which times 16000 is about 250.99998 and gives 250. A single frame at 48 kHz even comes back as
// 0. A rate of zero is an error.
TEST(FrameTimeTest, ConversionsGoThroughSinglePrecision) {
    const struct {
        std::size_t frames;
        std::uint32_t rate;
        std::chrono::nanoseconds duration;
        std::size_t back;
    } cases[] = {
        {251, 16000, 15687499ns, 250},  // the round trip comes out one frame short
        {48000, 48000, 1s, 48000},
        {1, 48000, 20833ns, 0},
        {80000, 16000, 5s, 80000},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(frames_to_duration(c.frames, c.rate).value(), c.duration) << c.frames;
        EXPECT_EQ(duration_to_frames(c.duration, c.rate), c.back) << c.frames;
    }
    EXPECT_FALSE(frames_to_duration(1, 0));
}

TEST(AudioTimeConverterTest, StartAndEndMapWithThePieceTheyFallIn) {
    // Each pair anchors a position in the audio to a time, and positions after it advance from
    // there: 1s gives 10 + 1 = 11s. At 2s the pieces meet: a start belongs to the new piece (15s),
    // an end to the old one (10 + 2 = 12s). Without anchors, times map to themselves.
    const AudioTimeConverter converter(Offsets{{0s, 10s}, {2s, 15s}});
    EXPECT_EQ(converter.convert_start(1s), 11s);
    EXPECT_EQ(converter.convert_start(2s), 15s);
    EXPECT_EQ(converter.convert_end(2s), 12s);
    EXPECT_EQ(converter.convert_end(3s), 16s);
    const AudioTimeConverter identity;
    EXPECT_EQ(identity.convert_start(7s), 7s);
    EXPECT_EQ(identity.convert_end(7s), 7s);
}

// The removed part keeps its anchors, and the rest counts from zero again. Popping 1s leaves {0s,
// 11s}, since 1s mapped to 11s, and moves the 2s anchor to 1s. A cut exactly on an anchor keeps
// only that anchor's time, 15s and not 12s. An empty converter must gain {0s, 5s}, or the rest
// would map as if nothing had been removed.
TEST(AudioTimeConverterTest, PopSplitsAndReanchorsTheRest) {
    const struct {
        Offsets before;
        std::chrono::nanoseconds at;
        Offsets removed;
        Offsets left;
    } cases[] = {
        {{{0s, 10s}, {2s, 15s}}, 1s, {{0s, 10s}}, {{0s, 11s}, {1s, 15s}}},
        {{{0s, 10s}, {2s, 15s}}, 2s, {{0s, 10s}}, {{0s, 15s}}},
        {{}, 5s, {}, {{0s, 5s}}},
    };
    for (const auto& c : cases) {
        AudioTimeConverter converter(c.before);
        EXPECT_EQ(converter.pop(c.at).offsets(), c.removed);
        EXPECT_EQ(converter.offsets(), c.left);
    }
}

TEST(AudioTimeConverterTest, CopyRangePlusAndImport) {
    const AudioTimeConverter converter(Offsets{{0s, 10s}, {2s, 15s}});
    // The copy is rebased to its own start: 1s mapped to 11s, and the 2s anchor is now 1s in. In
    // the next range no anchor lies inside, so one is made from 15 + 1 = 16s.
    EXPECT_EQ(converter.copy_range(1s, 3s).offsets(), (Offsets{{0s, 11s}, {1s, 15s}}));
    EXPECT_EQ(converter.copy_range(3s, 4s).offsets(), (Offsets{{0s, 16s}}));

    AudioTimeConverter shifted = converter;
    // Only the positions move; the times they map to stay.
    shifted.plus(1s);
    EXPECT_EQ(shifted.offsets(), (Offsets{{1s, 10s}, {3s, 15s}}));

    AudioTimeConverter target(Offsets{{0s, 0s}, {5s, 1s}});
    // The imported anchors move by 5s, to 5s and 7s, and the first one replaces the target's own
    // anchor at 5s.
    target.import(converter, 5s);
    EXPECT_EQ(target.offsets(), (Offsets{{0s, 0s}, {5s, 10s}, {7s, 15s}}));
}

// Builds three chunks of 480 frames whose ramps continue one another, so each sample's value is
// its frame index in the whole queue, from 0 to 1439. The tests read positions off the values.
AudioQueue queue_of_three() {
    AudioQueue queue(MONO_16K);
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(queue.push_sample(ramp(480, MONO_16K, 480.0f * i)));
    }
    return queue;
}

TEST(AudioQueueTest, PopSplitsAChunkAndReturnsWhatIsThere) {
    AudioQueue queue = queue_of_three();
    // Takes the first chunk and 120 frames of the second, leaving 360 + 480 = 840 frames in two
    // chunks. Asking for more than is left returns what there is, and an empty queue gives zero
    // frames, not an error.
    auto first = queue.pop_sample(600).value();
    EXPECT_EQ(first.frame_count(), 600U);
    EXPECT_EQ(first.samples()[0][599], 599.0f);
    EXPECT_EQ(queue.chunk_count(), 2U);
    EXPECT_EQ(queue.frames(), 840U);
    auto rest = queue.pop_sample(5000).value();
    EXPECT_EQ(rest.frame_count(), 840U);
    EXPECT_EQ(rest.samples()[0][0], 600.0f);
    EXPECT_TRUE(queue.empty());
    EXPECT_EQ(queue.pop_sample(10).value().frame_count(), 0U);
}

TEST(AudioQueueTest, CopyRangeSpansChunksWithoutRemoving) {
    const AudioQueue queue = queue_of_three();
    // Ten frames come from the first chunk and twenty from the second; the end is exclusive.
    auto across = queue.copy_range(470, 500).value();
    ASSERT_EQ(across.frame_count(), 30U);
    EXPECT_EQ(across.samples()[0].front(), 470.0f);
    EXPECT_EQ(across.samples()[0].back(), 499.0f);
    EXPECT_EQ(queue.copy_range(0, 10000).value().frame_count(), 1440U);
    // A range that starts past the end or after its own end is empty, never out of bounds.
    EXPECT_EQ(queue.copy_range(2000, 3000).value().frame_count(), 0U);
    EXPECT_EQ(queue.copy_range(20, 10).value().frame_count(), 0U);
    EXPECT_EQ(queue.frames(), 1440U);
}

TEST(AudioQueueTest, RejectsAnotherFormatAndJoinsAllChunks) {
    AudioQueue queue = queue_of_three();
    auto other = queue.push_sample(ramp(10, float_spec(1, 48000)));
    ASSERT_FALSE(other);
    EXPECT_EQ(other.error().to_string(),
              "Invalid audio format: expected: 1 channels, 16000 Hz, 32 bits per sample, F32 "
              "found 1 channels, 48000 Hz, 32 bits per sample, F32\n");
    EXPECT_EQ(queue.frames(), 1440U);
    // The join consumes the queue, so the frame count has to be checked before it.
    auto joined = std::move(queue).into_audio_sample();
    ASSERT_EQ(joined.frame_count(), 1440U);
    EXPECT_EQ(joined.samples()[0][1439], 1439.0f);
}

// 251 frames become 15687499 ns and come back as 250, so clone_audio_sample loses one frame that
// clone_sample keeps.
TEST(AudioQueueTest, CloneGoesThroughTheDurationButCloneSampleIsExact) {
    AudioWithGlobalTimeConverter value(MONO_16K);
    ASSERT_TRUE(value.queue.push_sample(ramp(251, MONO_16K)));
    EXPECT_EQ(value.queue.clone_audio_sample().value().frame_count(), 250U);
    EXPECT_EQ(value.clone_sample().value().frame_count(), 251U);
}

// Both stamps mark the end of the audio, so the start is the stamp minus the length: 16000 frames
// ending at 3200ms start at 2200ms.
AudioWithGlobalTime stamped(std::size_t frames, std::chrono::nanoseconds end,
                            std::chrono::nanoseconds global_end) {
    return AudioWithGlobalTime{ramp(frames, MONO_16K), end, global_end};
}

// A pushed chunk's start is compared with the time its place in the queue maps to. The second
// starts at 1050ms where 1s is due, so no anchor is added; the third starts at 2200ms where 2s is
// due and is anchored there. The global stamps are compared separately and show no jump. The early
// chunk would start at -500ms, which becomes 0 and matches an empty queue.
TEST(AudioWithGlobalTimeConverterTest, PushAnchorsOnlyJumpsOverOneHundredMilliseconds) {
    AudioWithGlobalTimeConverter value(MONO_16K);
    ASSERT_TRUE(value.push(stamped(16000, 1s, 1s)));
    EXPECT_TRUE(value.converter.empty());
    ASSERT_TRUE(value.push(stamped(16000, 2050ms, 2s)));  // 50 ms off: jitter
    EXPECT_TRUE(value.converter.empty());
    ASSERT_TRUE(value.push(stamped(16000, 3200ms, 3s)));  // 200 ms late: a gap
    EXPECT_EQ(value.converter.offsets(), (Offsets{{2s, 2200ms}}));
    EXPECT_TRUE(value.global_converter.empty());

    AudioWithGlobalTimeConverter early(MONO_16K);
    ASSERT_TRUE(early.push(stamped(16000, 500ms, 500ms)));  // starts at 0, saturated
    EXPECT_TRUE(early.converter.empty());
}

TEST(AudioWithGlobalTimeConverterTest, PopAllEmptiesTheMappingsForAFreshStart) {
    AudioWithGlobalTimeConverter value(MONO_16K);
    ASSERT_TRUE(value.push(stamped(16000, 1s, 5s)));
    EXPECT_EQ(value.global_converter.offsets(), (Offsets{{0s, 4s}}));
    // Popping all the audio hands over the anchors and leaves none behind, not even the rebased
    // one that a plain converter pop would keep. The next push can then start at 30 - 1 = 29s on
    // its own.
    auto popped = value.pop(1s).value();
    EXPECT_EQ(popped.queue.frames(), 16000U);
    EXPECT_EQ(popped.global_converter.offsets(), (Offsets{{0s, 4s}}));
    EXPECT_TRUE(value.queue.empty());
    EXPECT_TRUE(value.global_converter.empty());

    ASSERT_TRUE(value.push(stamped(16000, 30s, 30s)));
    EXPECT_EQ(value.converter.offsets(), (Offsets{{0s, 29s}}));
}

TEST(AudioWithGlobalTimeConverterTest, PopAndCopyRangeKeepTimesOfTheirPart) {
    AudioWithGlobalTimeConverter value(MONO_16K);
    ASSERT_TRUE(value.push(stamped(16000, 1s, 1s)));
    // This chunk starts at 11s but sits at 1s in the queue, which adds the anchor {1s, 11s}. In
    // the copy from 500ms that anchor lies at 500ms, so 600ms maps to 11s + 100ms. The copy leaves
    // the original whole for the pop that follows.
    ASSERT_TRUE(value.push(stamped(16000, 12s, 2s)));  // 10 s of audio lost before this one
    auto copy = value.copy_range(500ms, 1500ms).value();
    EXPECT_EQ(copy.queue.frames(), 16000U);
    EXPECT_EQ(copy.converter.convert_start(0s), 500ms);
    EXPECT_EQ(copy.converter.convert_start(600ms), 11100ms);

    auto head = value.pop(1500ms).value();
    EXPECT_EQ(head.converter.convert_end(1500ms), 11500ms);
    EXPECT_EQ(value.converter.convert_start(0s), 11500ms);
    EXPECT_EQ(value.queue.frames(), 8000U);

    auto parts = std::move(value).decompose().value();
    EXPECT_EQ(parts.sample.frame_count(), 8000U);
    EXPECT_EQ(parts.converter.offsets(), (Offsets{{0s, 11500ms}}));
}

TEST(AudioWithGlobalTimeConverterTest, PushWithConverterShiftsTheOthersAnchors) {
    AudioWithGlobalTimeConverter first(MONO_16K);
    ASSERT_TRUE(first.push(stamped(16000, 1s, 1s)));
    AudioWithGlobalTimeConverter second(MONO_16K);
    ASSERT_TRUE(second.push(stamped(16000, 21s, 21s)));
    // The second's anchor {0s, 20s} moves by the 1s of audio already in the first, giving {1s,
    // 20s}. The second is moved from and must not be used afterwards.
    ASSERT_TRUE(first.push_with_converter(std::move(second)));
    EXPECT_EQ(first.queue.frames(), 32000U);
    EXPECT_EQ(first.converter.offsets(), (Offsets{{1s, 20s}}));
    EXPECT_EQ(first.converter.convert_start(1500ms), 20500ms);
}

}  // namespace
}  // namespace razuvod::engine
