#include "audio/decoder/segmented_resampler.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "audio/audio_utils.hpp"

namespace razuvod::engine {
namespace {

struct Case {
    std::uint32_t from;
    std::uint32_t to;
    std::size_t segment;  // input samples per segment asked for
    std::size_t samples;
};

// Converted in segments, fed in pieces of odd sizes, a channel is sample for sample what one
// converter over all of it gives: down and up, with short and long periods, ending inside a
// segment's look-ahead or on its boundary, and shorter than one segment.
TEST(SegmentedResamplerTest, GivesTheSamplesOfOneConverterOverTheWholeInput) {
    const std::vector<Case> cases = {
        {44100, 16000, 4096, 100'000},  // period 441 in, 160 out
        {48000, 16000, 1000, 50'000},   // period 3 in, 1 out
        {16000, 48000, 2000, 30'000},   // upsampling
        {22050, 16000, 4410, 44'100},   // ends on a segment boundary
        {32000, 16000, 1 << 18, 5000},  // all in the last segment
        {44100, 16001, 4096, 20'000},   // a period longer than a segment: one converter
    };
    std::mt19937 random(7);
    std::uniform_real_distribution<float> noise(-1.0F, 1.0F);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.from) + " -> " + std::to_string(c.to) + ", segment " +
                     std::to_string(c.segment));
        std::vector<float> input(c.samples);
        for (float& sample : input)
            sample = noise(random);
        const std::vector<float> whole = AudioUtils::resample_channel(input, c.from, c.to);

        SegmentedResampler resampler(c.from, c.to, c.segment);
        std::vector<float> out;
        std::size_t at = 0;
        for (std::size_t piece = 1; at < input.size(); piece = piece * 3 + 7) {
            const std::size_t n = std::min(piece % 9000, input.size() - at);
            ASSERT_TRUE(resampler.push(std::span(input).subspan(at, n), out).has_value());
            at += n;
        }
        ASSERT_TRUE(resampler.finish(out).has_value());
        ASSERT_EQ(out.size(), whole.size());
        EXPECT_TRUE(out == whole);
    }
}

}  // namespace
}  // namespace razuvod::engine
