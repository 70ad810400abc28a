/*
 * Checks audio held as one float vector per channel: validation on creation, mixing to mono,
 * resampling, duration, cutting by frame range and WAV output, plus the conversion of raw sample
 * bytes to floats. Samples come from create or from shared helpers, are changed in place or
 * copied, and are compared with values worked out by hand. Failures come back as error values
 * whose kind or exact text is checked, so a change of wording breaks these tests.
 */
#include "audio/sample_unsized.hpp"

#include <gtest/gtest.h>

#include <cstring>

#include "audio/audio_utils.hpp"
#include "audio/convert_sample.hpp"
#include "audio_test_support.hpp"

namespace razuvod::engine {
namespace {

using namespace testing;
using Kind = EngineError::Kind;

// Copies the four bytes because the offset need not be aligned for a direct read. The value is in
// host byte order, so the WAV comparisons need a little-endian host, and at + 4 must lie within
// the vector.
std::uint32_t u32_at(const std::vector<std::uint8_t>& bytes, std::size_t at) {
    std::uint32_t value = 0;
    std::memcpy(&value, bytes.data() + at, 4);
    return value;
}

std::uint16_t u16_at(const std::vector<std::uint8_t>& bytes, std::size_t at) {
    std::uint16_t value = 0;
    std::memcpy(&value, bytes.data() + at, 2);
    return value;
}

TEST(AudioSampleUnsizedTest, CreateChecksChannelCountThenLengths) {
    // Each case breaks one rule only: two equally long channels against a spec of one, then a
    // matching count with 480 and 479 frames. The first channel sets the expected length.
    auto wrong_count = AudioSampleUnsized::create({{0.0f}, {0.0f}}, float_spec(1, 16000));
    ASSERT_FALSE(wrong_count);
    EXPECT_EQ(root_kind(wrong_count.error()), Kind::InvalidChannelCount);
    EXPECT_EQ(wrong_count.error().to_string(), "Invalid channel count: expected 1, found 2\n");

    auto ragged = AudioSampleUnsized::create({std::vector<float>(480), std::vector<float>(479)},
                                             float_spec(2, 16000));
    ASSERT_FALSE(ragged);
    EXPECT_EQ(ragged.error().to_string(), "Invalid samples: expected: expected 480, found: 479\n");
}

TEST(AudioSampleUnsizedTest, MonoAveragesChannelsAndKeepsTheRestOfTheSpec) {
    AudioSpec spec = float_spec(2, 44100);
    // Sixteen bits disagrees with F32, so the check below would show a mono() that recomputed this
    // field; only the channel count changes.
    spec.bits_per_sample = 16;
    auto stereo = AudioSampleUnsized::create({{1.0f, 0.0f}, {0.0f, 1.0f}}, spec).value();
    stereo.mono();
    EXPECT_EQ(stereo.samples(), AudioSampleUnsized::Channels({{0.5f, 0.5f}}));
    EXPECT_EQ(stereo.spec(), (AudioSpec{1, 44100, 16, AudioFormat::F32}));

    auto single = AudioSampleUnsized::create({{0.25f, -0.5f}}, float_spec(1, 16000)).value();
    single.mono();
    EXPECT_EQ(single.samples(), AudioSampleUnsized::Channels({{0.25f, -0.5f}}));
}

// The first frame is (1 + 1) / 2 = 1.0; the next two have a sample in the first channel only, yet
// still divide by 2 and give 0.5.
TEST(AudioSampleUnsizedTest, ConvertToMonoDividesByEveryChannelEvenPastAShortOne) {
    const std::vector<std::vector<float>> channels = {{1.0f, 1.0f, 1.0f}, {1.0f}};
    EXPECT_EQ(AudioUtils::convert_to_mono(channels), (std::vector<float>{1.0f, 0.5f, 0.5f}));
    EXPECT_TRUE(AudioUtils::convert_to_mono({}).empty());
}

// The expected length is ceil(frames * to / from): 441 * 48000 / 44100 is exactly 480, while 1 *
// 44100 / 48000 is about 0.92 and rounds up to 1. Zero frames stay zero.
TEST(AudioSampleUnsizedTest, ResampleGivesTheCeilingOfTheScaledLength) {
    const struct {
        std::size_t frames;
        std::uint32_t from;
        std::uint32_t to;
        std::size_t expected;
    } cases[] = {
        {160, 16000, 48000, 480},     {441, 44100, 48000, 480}, {1, 48000, 44100, 1},
        {48000, 48000, 16000, 16000}, {0, 48000, 16000, 0},
    };
    for (const auto& c : cases) {
        auto sample = sample_of(std::vector<float>(c.frames, 0.1f), float_spec(2, c.from));
        sample.resample(c.to);
        EXPECT_EQ(sample.frame_count(), c.expected) << c.frames << " at " << c.from;
        EXPECT_EQ(sample.samples().size(), 2U);
        EXPECT_EQ(sample.spec().sample_rate, c.to);
    }
}

TEST(AudioSampleUnsizedTest, ResampledSineKeepsItsShapeAndPhase) {
    // A 440 Hz sine from 48 kHz to 16 kHz: the output follows the sine sampled at 16 kHz.
    const auto input = sine(4800, 48000, 440.0f, 0.5f);
    const auto output = AudioUtils::resample_channel(input, 48000, 16000);
    const auto expected = sine(1600, 16000, 440.0f, 0.5f);
    ASSERT_EQ(output.size(), expected.size());
    double worst = 0.0;
    for (std::size_t i = 100; i < 1500; ++i) {  // away from the edges of the one-shot filter
        worst = std::max(worst, std::abs(static_cast<double>(output[i] - expected[i])));
    }
    // One frame of delay moves a 440 Hz sine at 16 kHz by up to about 0.17 of its peak, so this
    // bound also catches an uncompensated filter delay.
    EXPECT_LT(worst, 0.01);
}

TEST(AudioSampleUnsizedTest, DurationIsSinglePrecisionRoundedToTheNanosecond) {
    EXPECT_EQ(ramp(48000, float_spec(1, 48000)).duration().value(), 1s);
    // 1 / 48000 s is 20833.33 ns, which rounds to 20833.
    EXPECT_EQ(ramp(1, float_spec(1, 48000)).duration().value(), 20833ns);
    auto no_rate = ramp(10, float_spec(1, 0)).duration();
    ASSERT_FALSE(no_rate);
    EXPECT_EQ(root_kind(no_rate.error()), Kind::InvalidSampleRate);
}

TEST(AudioSampleUnsizedTest, CopyRangeClipsTheEndAndRejectsBadStarts) {
    // The capture must exist before the failing calls. It ends with two entries because the
    // clipped and the valid range log no error.
    LogCapture logs("error");
    const auto chunk = ramp(480, float_spec(2, 16000));

    auto all = chunk.copy_range(0, 1000000).value();
    EXPECT_EQ(all.frame_count(), 480U);
    // The range is half-open, frames 10 to 19. The ramp's values equal their frame index, so the
    // data itself shows where the cut was made.
    auto middle = chunk.copy_range(10, 20).value();
    EXPECT_EQ(middle.samples()[1], (std::vector<float>{10, 11, 12, 13, 14, 15, 16, 17, 18, 19}));

    auto reversed = chunk.copy_range(10, 5);
    ASSERT_FALSE(reversed);
    EXPECT_EQ(reversed.error().to_string(), "Invalid range: start: 10 end 5\n");
    auto beyond = chunk.copy_range(500, 600);
    ASSERT_FALSE(beyond);
    EXPECT_EQ(beyond.error().to_string(), "Invalid samples: expected: expected 480, found: 500\n");

    // Logged before the error is returned, so a discarded error is still visible.
    const auto entries = logs.entries();
    ASSERT_EQ(entries.size(), 2U);
    EXPECT_EQ(entries[0].message, "Invalid range: start:10 , end: 5");
    EXPECT_EQ(entries[1].message, "Invalid samples: expected: <480, found: 500>");
    EXPECT_EQ(entries[1].level, log::Level::Error);
}

TEST(AudioSampleUnsizedTest, AsWavWritesAnExtensibleFloatFile) {
    const std::size_t frames = 5;
    const auto mono = ramp(frames, float_spec(1, 16000), 0.5f);
    const auto wav = mono.as_wav().value();
    // The header takes 68 bytes: 12 for RIFF and WAVE, 8 + 40 for the fmt chunk and 8 for the data
    // chunk's header. Five mono frames make 88 bytes in all, and the RIFF size leaves out the
    // first 8, giving 80.
    ASSERT_EQ(wav.size(), 68 + 4 * frames);
    EXPECT_EQ(std::string(wav.begin(), wav.begin() + 4), "RIFF");
    EXPECT_EQ(u32_at(wav, 4), wav.size() - 8);
    EXPECT_EQ(std::string(wav.begin() + 8, wav.begin() + 16), "WAVEfmt ");
    EXPECT_EQ(u32_at(wav, 16), 40U);
    EXPECT_EQ(u16_at(wav, 20), 0xFFFE);
    EXPECT_EQ(u16_at(wav, 22), 1);       // channels
    EXPECT_EQ(u32_at(wav, 24), 16000U);  // sample rate
    EXPECT_EQ(u32_at(wav, 28), 64000U);  // byte rate
    EXPECT_EQ(u16_at(wav, 32), 4);       // block align
    EXPECT_EQ(u16_at(wav, 34), 32);      // bits per sample
    EXPECT_EQ(u32_at(wav, 40), 1U);      // channel mask
    EXPECT_EQ(wav[44], 0x03);            // IEEE float sub-format
    EXPECT_EQ(std::string(wav.begin() + 60, wav.begin() + 64), "data");
    EXPECT_EQ(u32_at(wav, 64), 4 * frames);
    float last = 0.0f;
    // The ramp starts at 0.5 and rises by 1 per frame, so frame 4 holds 4.5, at byte 84.
    std::memcpy(&last, wav.data() + 68 + 4 * (frames - 1), 4);
    EXPECT_EQ(last, 4.5f);

    // Frames interleaved in channel order.
    const auto stereo =
        AudioSampleUnsized::create({{1.0f, 2.0f}, {-1.0f, -2.0f}}, float_spec(2, 48000))
            .value()
            .as_wav()
            .value();
    std::vector<float> data(4);
    std::memcpy(data.data(), stereo.data() + 68, 16);
    EXPECT_EQ(data, (std::vector<float>{1.0f, -1.0f, 2.0f, -2.0f}));
    EXPECT_EQ(u32_at(stereo, 40), 3U);
}

// Signed formats divide by their largest positive value: S8 0x81 is -127 and gives -1.0, while S16
// 0x8000 is -32768 and lands slightly below -1.0, without clamping. Unsigned formats are centred,
// so U32 0x80000000 gives 0.0. The fifth S16 byte is half a sample and is dropped without an
// error.
TEST(ConvertSampleTest, ConvertsWholeLittleEndianSamples) {
    const struct {
        AudioFormat format;
        std::vector<std::uint8_t> bytes;
        std::vector<float> expected;
    } cases[] = {
        {AudioFormat::U8, {0, 255}, {-1.0f, 1.0f}},
        {AudioFormat::S8, {0x81, 0x7F}, {-1.0f, 1.0f}},
        {AudioFormat::S16, {0x00, 0x80, 0xFF, 0x7F, 0x01}, {-32768.0f / 32767.0f, 1.0f}},
        {AudioFormat::U16, {0xFF, 0xFF}, {1.0f}},
        {AudioFormat::S32, {0x00, 0x00, 0x00, 0x80}, {-1.0f}},
        {AudioFormat::U32, {0x00, 0x00, 0x00, 0x80}, {0.0f}},
        {AudioFormat::F32, {0x00, 0x00, 0x80, 0x3F}, {1.0f}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(convert_sample_f32(c.bytes, c.format).value(), c.expected) << to_string(c.format);
    }
    EXPECT_FLOAT_EQ(
        convert_sample_f32(std::vector<std::uint8_t>{0x00, 0x80}, AudioFormat::S16).value().front(),
        -1.0000305f);

    // Two bytes are one whole F16 sample, so it is the format that is refused, not the length.
    auto half = convert_sample_f32(std::vector<std::uint8_t>{0, 0}, AudioFormat::F16);
    ASSERT_FALSE(half);
    EXPECT_EQ(half.error().to_string(), "Unsupported audio format: F16\n");
}

}  // namespace
}  // namespace razuvod::engine
