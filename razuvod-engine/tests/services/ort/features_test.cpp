/*
 * Checks two ways of computing log-mel features: one that uses only whole windows, and a
 * Kaldi-style one that mirrors the signal at its edges. Both return one flat vector with MEL_BINS
 * values per frame, which is why sizes are compared as multiples of it. The inputs are synthetic,
 * and the fixture captures log events so that a rate warning, or its absence, can be checked.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "log/testing/log_capture.hpp"
#include "services/ort/common/features.hpp"

namespace razuvod::engine {
namespace {

using FeaturesTest = log::testing::LogCaptureTest;

std::vector<float> sine(std::size_t n) {
    std::vector<float> samples(n);
    for (std::size_t i = 0; i < n; ++i) {
        samples[i] = 0.5f * std::sin(static_cast<float>(i) * 0.3f);
    }
    return samples;
}

TEST_F(FeaturesTest, FrameCounts) {
    struct Case {
        std::size_t samples;
        std::size_t fbank_frames;
        std::size_t kaldi_frames;
    };
    // Windows are 400 samples long and 160 apart. Whole windows give 1 + (16000 - 400) / 160 = 98
    // frames, rounded down; the mirrored variant gives (n + 80) / 160, so 80 samples make one
    // frame and 79 make none.
    for (const Case& c : {Case{0, 0, 0}, Case{79, 0, 0}, Case{80, 0, 1}, Case{399, 0, 2},
                          Case{400, 1, 3}, Case{16000, 98, 100}}) {
        const auto signal = sine(c.samples);
        EXPECT_EQ(compute_fbank(signal, 16000).size(), c.fbank_frames * MEL_BINS) << c.samples;
        EXPECT_EQ(compute_fbank_kaldi(signal, 16000).size(), c.kaldi_frames * MEL_BINS)
            << c.samples;
    }
    EXPECT_TRUE(events().empty());
}

TEST_F(FeaturesTest, KaldiMeanRemovalCancelsAConstant) {
    // Once the mean is removed every sample is 0, so each bin falls to the floor of 1e-10, whose
    // logarithm is the expected value.
    const std::vector<float> constant(1600, 0.5f);
    for (const float value : compute_fbank_kaldi(constant, 16000)) {
        EXPECT_FLOAT_EQ(value, std::log(1e-10f));
    }
}

TEST_F(FeaturesTest, KaldiFramesMirrorAtTheEdges) {
    // Frame 0 of x reads x[200] … x[1] and then x[0] … x[199]. Laid out as plain samples at
    // the window of frame 2 (samples 120 … 519) of another signal, they give the same values.
    const std::vector<float> x = sine(1040);
    std::vector<float> laid_out(1000, 0.0f);
    for (std::size_t m = 0; m < 400; ++m) {
        const int p = static_cast<int>(m) - 200;
        // Sample 0 is the mirror axis and is not repeated: position -1 reads x[1] and -200 reads
        // x[200].
        laid_out[120 + m] = x[static_cast<std::size_t>(p < 0 ? -p : p)];
    }
    const auto a = compute_fbank_kaldi(x, 16000);
    const auto b = compute_fbank_kaldi(laid_out, 16000);
    for (std::size_t bin = 0; bin < MEL_BINS; ++bin) {
        EXPECT_FLOAT_EQ(a[bin], b[2 * MEL_BINS + bin]) << bin;
    }
    // The last frame of n samples reads n − 2, n − 3, … past the end.
    std::vector<float> end_laid_out(1000, 0.0f);
    // 1040 samples give (1040 + 80) / 160 = 7 frames, and the last one covers positions 760 to
    // 1159, of which 120 lie past the end.
    const std::size_t last = a.size() / MEL_BINS - 1;  // frame 6, centred on sample 960
    for (std::size_t m = 0; m < 400; ++m) {
        const std::size_t p = 760 + m;
        // Position 1040 maps to 2080 - 2 - 1040 = 1038, so the last sample, 1039, is not repeated
        // either.
        end_laid_out[120 + m] = x[p < 1040 ? p : 2 * 1040 - 2 - p];
    }
    const auto c = compute_fbank_kaldi(end_laid_out, 16000);
    for (std::size_t bin = 0; bin < MEL_BINS; ++bin) {
        EXPECT_FLOAT_EQ(a[last * MEL_BINS + bin], c[2 * MEL_BINS + bin]) << bin;
    }
}

TEST_F(FeaturesTest, OtherRatesAreLoggedAndUsed) {
    const auto signal = sine(1600);
    // The frame counts show that window and step stay at 400 and 160 samples whatever the rate: 1
    // + 1200 / 160 = 8 and 1680 / 160 = 10, both rounded down.
    EXPECT_EQ(compute_fbank(signal, 8000).size(), 8u * MEL_BINS);
    EXPECT_EQ(compute_fbank_kaldi(signal, 8000).size(), 10u * MEL_BINS);
    const log::testing::CapturedEvent expected{log::Level::Error,
                                               "razuvod_engine::transcribe::ort::misc",
                                               "sample_rate must be 16 kHz (got 8000)"};
    EXPECT_EQ(events(), (std::vector<log::testing::CapturedEvent>{expected, expected}));
}

}  // namespace
}  // namespace razuvod::engine
