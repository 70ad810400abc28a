/*
 * Checks that the simple splitter turns each timed chunk into exactly one group that carries the
 * chunk's audio, both time converters and the clock's current time, and that it returns no groups
 * when there is no chunk.
 */
#include "services/simple_splitter.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace razuvod::engine {
namespace {

using namespace std::chrono_literals;

const AudioSpec STEREO_16K{
    .channels = 2, .sample_rate = 16000, .bits_per_sample = 32, .sample_format = AudioFormat::F32};

// The second channel is the first one negated, so swapped or merged channels would show.
AudioWithGlobalTime stamped(float value, std::size_t frames, std::chrono::nanoseconds end,
                            std::chrono::nanoseconds global_end) {
    AudioSampleUnsized::Channels channels{std::vector<float>(frames, value),
                                          std::vector<float>(frames, -value)};
    return AudioWithGlobalTime{AudioSampleUnsized::create(std::move(channels), STEREO_16K).value(),
                               end, global_end};
}

// No chunk is a success without a value, neither an error nor an empty list.
TEST(SimpleSplitterTest, TheTimeOutMarkerYieldsNothing) {
    rt::FakeClock clock;
    auto groups = simple_splitter_map(std::nullopt, clock);
    ASSERT_TRUE(groups);
    EXPECT_FALSE(groups->has_value());
}

TEST(SimpleSplitterTest, EachChunkBecomesOneGroupWithItsAudioAndTimeLines) {
    rt::FakeClock clock(rt::Instant{} + 5s);
    // The second round runs 3 s later, so created_at must follow the clock from 5 s to 8 s.
    for (const std::chrono::nanoseconds later : {0s, 3s}) {
        clock.advance(later);
        // 1 s of audio, then 0.5 s that arrived with a jump on both time lines.
        AudioWithGlobalTimeConverter chunk(STEREO_16K);
        ASSERT_TRUE(chunk.push(stamped(0.25f, 16000, 1s, 11s)));
        // These 8000 frames last 0.5 s and so start at 1.5 s and 12.5 s, leaving gaps of 0.5 s and
        // 1.5 s after the first part.
        ASSERT_TRUE(chunk.push(stamped(0.5f, 8000, 2s, 13s)));
        // Copied now, because the chunk is moved into the splitter below.
        const AudioTimeConverter audio_line = chunk.converter;
        const AudioTimeConverter global_line = chunk.global_converter;
        ASSERT_EQ(global_line.offsets().size(), 2U);  // the fixture must carry its jumps

        auto groups = simple_splitter_map(std::move(chunk), clock);
        ASSERT_TRUE(groups);
        ASSERT_TRUE(groups->has_value());
        ASSERT_EQ((*groups)->size(), 1U);
        const TranscriptAudioGroup& group = (*groups)->front();
        EXPECT_EQ(group.audio.spec(), STEREO_16K);
        ASSERT_EQ(group.audio.samples().size(), 2U);
        // 16000 + 8000 frames; the checks at 15999 and 16000 sit on either side of the join.
        ASSERT_EQ(group.audio.samples()[0].size(), 24000U);
        EXPECT_EQ(group.audio.samples()[0][15999], 0.25f);
        EXPECT_EQ(group.audio.samples()[0][16000], 0.5f);
        EXPECT_EQ(group.audio.samples()[1][23999], -0.5f);
        EXPECT_EQ(group.real_time_converter, audio_line);
        EXPECT_EQ(group.global_time_converter, global_line);
        EXPECT_EQ(group.created_at, clock.now());
        EXPECT_EQ(group.group_key, 0U);
    }
}

}  // namespace
}  // namespace razuvod::engine
