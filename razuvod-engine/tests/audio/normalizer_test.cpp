/*
 * Checks loudness normalization block by block: each block is measured into a shared meter, then
 * scaled by the gain that brings the loudness so far to −18 LUFS. The meter keeps its history
 * between calls, so each test starts from a new one, and the expected gain is worked out from the
 * reading after the call.
 */
#include "audio/normalize/ebur128_normalizer.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "audio/normalize/loudness_meter_error.hpp"
#include "audio_test_support.hpp"

namespace razuvod::engine {
namespace {

using namespace testing;

const AudioSpec STEREO_48K = float_spec(2, 48000);

// A recording-line block holding `channel` on both channels.
AudioWithGlobalTimeConverter block_of(const std::vector<float>& channel) {
    AudioWithGlobalTimeConverter block(STEREO_48K);
    EXPECT_TRUE(block.queue.push_sample(sample_of(channel, STEREO_48K)));
    return block;
}

std::vector<float> first_channel(const AudioWithGlobalTimeConverter& block) {
    return block.clone_sample().value().samples()[0];
}

SharedNormalizer new_normalizer() {
    return SharedNormalizer(AudioEBUR128Normalizer::create(STEREO_48K).value());
}

TEST(LoudnessNormalizerTest, SilenceIsWrittenUnchanged) {
    SharedNormalizer shared = new_normalizer();
    const std::vector<float> silence(5 * 48000, 0.0f);
    auto out = normalize_block(shared, block_of(silence)).value();
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(first_channel(*out), silence);
    // Silence has no finite loudness, so the usual formula would give an infinite gain, and zero
    // times infinity is NaN. The block must keep its zeros instead.
    EXPECT_TRUE(std::isinf(shared.normalizer.loudness_global().value()));
}

TEST(LoudnessNormalizerTest, AQuietFirstBlockIsRaisedTowardsMinus18Lufs) {
    // A 1 kHz sine at this amplitude on both channels measures about −38 LUFS: the gain is
    // about 10.
    const auto quiet = sine(5 * 48000, 48000, 1000.0f, 0.0126f);
    SharedNormalizer shared = new_normalizer();
    auto out = normalize_block(shared, block_of(quiet)).value();
    ASSERT_TRUE(out.has_value());

    const double loudness = shared.normalizer.loudness_global().value();
    EXPECT_NEAR(loudness, -38.0, 0.2);
    // Worked out in double and narrowed to float once, so that the products below can be compared
    // exactly. At −38 LUFS it is 10^(20/20) = 10.
    const auto gain = static_cast<float>(std::pow(10.0, (-18.0 - loudness) / 20.0));
    EXPECT_NEAR(gain, 10.0f, 0.3f);
    const auto scaled = out->clone_sample().value();
    // A period of the tone is 48 samples, and 997 shares no factor with 48, so the checked samples
    // fall on all phases of the wave.
    for (std::size_t i = 0; i < quiet.size(); i += 997) {
        ASSERT_EQ(scaled.samples()[0][i], quiet[i] * gain);
        ASSERT_EQ(scaled.samples()[1][i], quiet[i] * gain);
    }
}

TEST(LoudnessNormalizerTest, TheGainFollowsEverythingMeasuredSoFar) {
    // A loud first block, then a quiet one: the quiet block is scaled by the gain of the whole
    // recording, not raised to −18 LUFS on its own.
    SharedNormalizer shared = new_normalizer();
    const auto loud = sine(5 * 48000, 48000, 1000.0f, 0.5f);
    ASSERT_TRUE(normalize_block(shared, block_of(loud)));
    const double after_loud = shared.normalizer.loudness_global().value();
    EXPECT_GT(after_loud, -18.0);  // loud: lowered

    const auto quiet = sine(5 * 48000, 48000, 1000.0f, 0.05f);
    auto out = normalize_block(shared, block_of(quiet)).value();
    const double overall = shared.normalizer.loudness_global().value();
    const auto gain = static_cast<float>(std::pow(10.0, (-18.0 - overall) / 20.0));
    // The loud block reads about −6 LUFS and dominates, for a gain near 0.25. The quiet one alone,
    // 20 dB lower, would have been given about 2.5.
    EXPECT_LT(gain, 1.0f);
    EXPECT_EQ(first_channel(*out)[1234], quiet[1234] * gain);
}

TEST(LoudnessNormalizerTest, TimeOutMarkersYieldNothingAndPassThroughIsExact) {
    SharedNormalizer shared = new_normalizer();
    // A marker without audio is a success holding an empty optional, which callers must tell apart
    // from an error.
    EXPECT_FALSE(normalize_block(shared, std::nullopt).value().has_value());
    EXPECT_FALSE(pass_through_block(std::nullopt).value().has_value());

    const auto audio = sine(48000, 48000, 440.0f, 0.3f);
    auto out = pass_through_block(block_of(audio)).value();
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(first_channel(*out), audio);
}

TEST(LoudnessNormalizerTest, AMeterThatCannotBeCreatedIsAnError) {
    // Zero channels make the meter's creation fail. The outer error() gives the error stack, the
    // inner one the error it carries.
    auto created = AudioEBUR128Normalizer::create(float_spec(0, 48000));
    ASSERT_FALSE(created);
    EXPECT_TRUE(created.error().error().is<LoudnessMeterError>());
}

}  // namespace
}  // namespace razuvod::engine
