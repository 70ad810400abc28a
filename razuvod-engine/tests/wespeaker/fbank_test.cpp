// The filter bank against values computed in double precision straight from its formulas:
// mel(f) = 1127·ln(1 + f/700), triangular filters from mel(20 Hz) to mel(8 kHz), mean removal,
// pre-emphasis 0.97, Hamming window, a direct DFT of the frame padded to 512, ln of the
// filter energy floored at the single-precision epsilon.

#include "wespeaker/fbank.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <stdexcept>
#include <vector>

namespace razuvod::engine {
namespace {

constexpr double LN_EPSILON = -15.942385;  // ln(1.1920929e-7)

double mel(double hz) {
    return 1127.0 * std::log(1.0 + hz / 700.0);
}

// The weight of FFT bin `bin` (of 512 at 16 kHz) in filter b of 80.
double reference_weight(int b, int bin) {
    const double low = mel(20.0);
    // Eighty overlapping triangles need 82 evenly spaced edge points, hence 81 steps. Each step is
    // (2840.0 - 31.7) / 81, about 34.67 mel.
    const double delta = (mel(8000.0) - low) / 81.0;
    const double left = low + b * delta;
    const double center = left + delta;
    const double right = center + delta;
    const double m = mel(bin * 16000.0 / 512.0);
    // The comparisons are strict, so a bin exactly on an outer edge has weight 0.
    if (!(left < m && m < right)) {
        return 0.0;
    }
    // The weight rises linearly in mel, not in Hz, from 0 at the left edge to 1 at the center,
    // then falls to 0 at the right edge.
    return m <= center ? (m - left) / (center - left) : (right - m) / (right - center);
}

// Computes the 80 log energies of one frame. The pointer must have 400 readable samples behind it;
// they are copied, so the caller's signal stays unchanged. The order of steps matters: mean,
// pre-emphasis, window, then spectrum.
std::vector<double> reference_frame(const float* samples) {
    constexpr int LENGTH = 400;
    std::vector<double> x(samples, samples + LENGTH);
    double mean = 0.0;
    for (const double v : x) {
        mean += v;
    }
    mean /= LENGTH;
    for (double& v : x) {
        v -= mean;
    }
    // Runs from the end so that x[j - 1] still holds its value from before pre-emphasis; going
    // forward would feed changed samples into the next one.
    for (int j = LENGTH - 1; j > 0; --j) {
        x[j] -= 0.97 * x[j - 1];
    }
    // The first sample has no predecessor and uses itself, which leaves 0.03 of it. This comes
    // after the loop because x[1] needs the old x[0].
    x[0] -= 0.97 * x[0];
    for (int j = 0; j < LENGTH; ++j) {
        // Dividing by LENGTH - 1 makes the window symmetric: it is 0.54 - 0.46 = 0.08 at both j =
        // 0 and j = 399.
        x[j] *= 0.54 - 0.46 * std::cos(2.0 * M_PI * j / (LENGTH - 1));
    }
    // Bins 0 to 255 are enough: bin 256 would be 8 kHz, the outer edge of the last filter, where
    // the weight is 0.
    std::vector<double> power(256);
    for (int k = 0; k < 256; ++k) {
        double re = 0.0;
        double im = 0.0;
        // Summing 400 samples with angles over 512 equals a DFT of the frame padded with zeros,
        // since the padding would add nothing.
        for (int m = 0; m < LENGTH; ++m) {
            re += x[m] * std::cos(2.0 * M_PI * k * m / 512.0);
            im -= x[m] * std::sin(2.0 * M_PI * k * m / 512.0);
        }
        power[k] = re * re + im * im;
    }
    std::vector<double> features(80);
    for (int b = 0; b < 80; ++b) {
        double energy = 0.0;
        for (int k = 0; k < 256; ++k) {
            energy += reference_weight(b, k) * power[k];
        }
        // The floor keeps the logarithm finite when a filter receives no energy.
        features[b] = std::log(std::max(energy, 1.1920929e-7));
    }
    return features;
}

std::vector<float> sine(double hz, std::size_t count, double amplitude = 0.5) {
    std::vector<float> samples(count);
    for (std::size_t i = 0; i < count; ++i) {
        samples[i] = static_cast<float>(amplitude * std::sin(2.0 * M_PI * hz * i / 16000.0));
    }
    return samples;
}

// The bank is built on the first call and then shared by the tests, which is possible because they
// use it through a const reference.
const Fbank& speaker_fbank() {
    static const Fbank FBANK(80, 16000, 400, 160);
    return FBANK;
}

TEST(Fbank, FrameCountsFollowLengthAndShift) {
    struct Case {
        std::size_t samples;
        std::size_t frames;
    };
    // From 400 samples on, the count is 1 + (samples - 400) / 160 rounded down. 559 samples give
    // 1, 560 give 2, and 16000 give 1 + 97 = 98. A tail too short for a frame is not padded.
    for (const Case c : {Case{0, 0}, Case{399, 0}, Case{400, 1}, Case{559, 1}, Case{560, 2},
                         Case{16000, 98}, Case{48000, 298}}) {
        SCOPED_TRACE(c.samples);
        const std::vector<float> samples(c.samples, 0.25f);
        std::vector<FeatureFrame> frames;
        EXPECT_EQ(speaker_fbank().compute(samples, frames), c.frames);
        EXPECT_EQ(frames.size(), c.frames);
        const FeatureArray array = speaker_fbank().compute_ndarray(samples);
        EXPECT_EQ(array.rows, c.frames);
        EXPECT_EQ(array.cols, 80u);
        EXPECT_EQ(array.values.size(), c.frames * 80);
    }
}

TEST(Fbank, TooFewSamplesLeaveTheOutputAsItWas) {
    // The frame already present would reveal either a cleared output or an appended frame.
    std::vector<FeatureFrame> frames{{1.0f, 2.0f}};
    EXPECT_EQ(speaker_fbank().compute(std::vector<float>(399, 0.1f), frames), 0u);
    EXPECT_THAT(frames, ::testing::ElementsAre(::testing::ElementsAre(1.0f, 2.0f)));
}

TEST(Fbank, FiltersMatchTheMelFormula) {
    const Fbank& fbank = speaker_fbank();
    EXPECT_EQ(fbank.fft_size(), 512);
    const auto& filters = fbank.mel_filters();
    ASSERT_EQ(filters.size(), 80u);

    // Bin 1 lies at 31.25 Hz, or 49.2 mel. The first filter starts at 31.7 mel, so the weight is
    // 17.5 / 34.67 = 0.504. Bin 2 is already on the falling side.
    EXPECT_EQ(filters[0].first_bin, 1);
    EXPECT_THAT(filters[0].weights, ::testing::ElementsAre(::testing::FloatNear(0.504f, 1e-3f),
                                                           ::testing::FloatNear(0.1357f, 1e-4f)));
    // Low filters are narrower than the spacing of the FFT bins, so this one catches a single bin.
    EXPECT_EQ(filters[1].first_bin, 2);
    EXPECT_EQ(filters[1].weights.size(), 1u);
    // Sixteen weights from bin 240 end at bin 255.
    EXPECT_EQ(filters[79].first_bin, 240);
    EXPECT_EQ(filters[79].weights.size(), 16u);
    EXPECT_NEAR(fbank.center_frequencies()[0], 42.49f, 0.01f);
    EXPECT_NEAR(fbank.center_frequencies()[79], 7736.4f, 0.1f);

    for (int b = 0; b < 80; ++b) {
        const auto& filter = filters[b];
        for (int bin = 0; bin < 256; ++bin) {
            // A filter stores just its stretch of weights, starting at first_bin; bins outside
            // that stretch count as 0 in the comparison.
            const int k = bin - filter.first_bin;
            const double weight =
                k >= 0 && k < static_cast<int>(filter.weights.size()) ? filter.weights[k] : 0.0;
            EXPECT_NEAR(weight, reference_weight(b, bin), 1e-4) << "filter " << b << " bin " << bin;
        }
    }
}

TEST(Fbank, FeaturesMatchTheReferenceComputation) {
    // A chirp with noise: energy in every filter.
    std::mt19937 random(3);
    std::normal_distribution<double> noise(0.0, 0.01);
    // Enough for five frames: one of 400 samples and four shifts of 160.
    std::vector<float> samples(400 + 160 * 4);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const double t = static_cast<double>(i) / 16000.0;
        // The phase term grows with t squared, so the frequency is 200 + 120000 · t and reaches 8
        // kHz at the end, after 0.065 s. The constant 0.05 gives the mean removal something to
        // remove.
        samples[i] = static_cast<float>(0.3 * std::sin(2.0 * M_PI * (200.0 + 60000.0 * t) * t) +
                                        noise(random) + 0.05);
    }
    const FeatureArray array = speaker_fbank().compute_ndarray(samples);
    std::vector<FeatureFrame> frames;
    ASSERT_EQ(speaker_fbank().compute(samples, frames), 5u);
    for (std::size_t f = 0; f < 5; ++f) {
        const std::vector<double> expected = reference_frame(samples.data() + f * 160);
        // Both ways of computing must agree exactly; the tolerance below is for single against
        // double precision.
        EXPECT_THAT(frames[f], ::testing::ElementsAreArray(array.row(f)));
        for (std::size_t b = 0; b < 80; ++b) {
            EXPECT_NEAR(frames[f][b], expected[b], 2e-3) << "frame " << f << " filter " << b;
        }
    }
}

TEST(Fbank, SilentAndConstantFramesSitAtTheEnergyFloor) {
    // Removing the mean turns a constant frame into zeros, so 0.5 must give the same floor value
    // as silence.
    for (const float level : {0.0f, 0.5f}) {
        const FeatureArray array = speaker_fbank().compute_ndarray(std::vector<float>(400, level));
        ASSERT_EQ(array.rows, 1u);
        for (const float value : array.values) {
            EXPECT_NEAR(value, LN_EPSILON, 1e-5) << level;
        }
    }
}

TEST(Fbank, SinePeaksInTheFilterAroundItsFrequency) {
    for (const double hz : {300.0, 1000.0, 4000.0}) {
        SCOPED_TRACE(hz);
        const FeatureArray array = speaker_fbank().compute_ndarray(sine(hz, 400));
        const auto row = array.row(0);
        const auto peak = static_cast<std::size_t>(
            std::distance(row.begin(), std::max_element(row.begin(), row.end())));
        const std::vector<double> expected = reference_frame(sine(hz, 400).data());
        const auto expected_peak = static_cast<std::size_t>(
            std::distance(expected.begin(), std::max_element(expected.begin(), expected.end())));
        // The reference decides which filter is right; the check below ties that filter to the
        // tone independently.
        EXPECT_EQ(peak, expected_peak);
        // Within one filter spacing (34.67 mel) of the tone.
        EXPECT_NEAR(mel(speaker_fbank().center_frequencies()[peak]), mel(hz), 34.67);
    }
}

TEST(Fbank, InvalidParametersAreRefused) {
    // With a shift of 0 the next frame would never move on from the first.
    EXPECT_THROW(Fbank(80, 16000, 400, 0), std::invalid_argument);
    // 400 filters at 8 kHz: the narrow low filters fall between FFT bins.
    EXPECT_THROW(Fbank(400, 8000, 400, 160), std::invalid_argument);
}

}  // namespace
}  // namespace razuvod::engine
