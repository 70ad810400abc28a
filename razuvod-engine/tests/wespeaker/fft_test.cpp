/*
 * Checks an in-place FFT on separate real and imaginary arrays, together with the two lookup
 * tables it needs. The tables are built once for a size and then serve both directions: a positive
 * length transforms forward, a negative one back, and zero does nothing.
 */
#include "wespeaker/fft.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <random>
#include <vector>

namespace razuvod::engine::fft {
namespace {

using ::testing::ElementsAre;

// Builds both tables for size n. The sine table runs a quarter turn past the full circle, because
// the sine a quarter turn ahead is the cosine; for 512 that makes 640 entries.
struct Tables {
    explicit Tables(int n) : bit_reversal(n), sine(n + n / 4) {
        make_bit_reversal(n, bit_reversal);
        make_sintbl(n, sine);
    }
    std::vector<std::int32_t> bit_reversal;
    std::vector<float> sine;
};

TEST(Fft, SineTableHoldsTheSineOfEveryStep) {
    const Tables tables(512);
    ASSERT_EQ(tables.sine.size(), 640u);
    // Index 128 is a quarter turn of 512. These landmarks are compared exactly, the rest within a
    // tolerance.
    EXPECT_EQ(tables.sine[128], 1.0f);
    EXPECT_EQ(tables.sine[64], 0.70710677f);
    EXPECT_EQ(tables.sine[256], 0.0f);
    EXPECT_EQ(tables.sine[384], -1.0f);
    for (int k = 0; k < 640; ++k) {
        EXPECT_NEAR(tables.sine[k], std::sin(2.0 * M_PI * k / 512.0), 1e-6) << k;
    }
}

TEST(Fft, BitReversalTableReversesTheIndexBits) {
    const Tables tables(8);
    // With three index bits, 1 is 001 and becomes 100, or 4, while 3 is 011 and becomes 110, or 6.
    EXPECT_THAT(tables.bit_reversal, ElementsAre(0, 4, 2, 6, 1, 5, 3, 7));
}

TEST(Fft, ImpulseTransformsToOnesAndBack) {
    const Tables tables(4);
    std::vector<float> re{1, 0, 0, 0};
    std::vector<float> im{0, 0, 0, 0};
    fft(tables.bit_reversal, tables.sine, re, im, 4);
    EXPECT_THAT(re, ElementsAre(1, 1, 1, 1));
    EXPECT_THAT(im, ElementsAre(0, 0, 0, 0));
    // The inverse includes the division by the length: the four ones come back as 1, not 4.
    fft(tables.bit_reversal, tables.sine, re, im, -4);
    EXPECT_THAT(re, ElementsAre(1, 0, 0, 0));
    EXPECT_THAT(im, ElementsAre(0, 0, 0, 0));
}

TEST(Fft, ZeroLengthChangesNothing) {
    const Tables tables(4);
    std::vector<float> re{1, 2, 3, 4};
    std::vector<float> im{5, 6, 7, 8};
    fft(tables.bit_reversal, tables.sine, re, im, 0);
    EXPECT_THAT(re, ElementsAre(1, 2, 3, 4));
    EXPECT_THAT(im, ElementsAre(5, 6, 7, 8));
}

TEST(Fft, ForwardMatchesTheDiscreteFourierTransformAndInverseRestores) {
    constexpr int N = 512;
    const Tables tables(N);
    std::mt19937 random(7);
    std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
    std::vector<float> x_re(N);
    std::vector<float> x_im(N);
    for (int i = 0; i < N; ++i) {
        x_re[i] = uniform(random);
        x_im[i] = uniform(random);
    }
    // The transform overwrites its arrays, so the input is kept for the direct sum and for the
    // comparison after the inverse.
    std::vector<float> re = x_re;
    std::vector<float> im = x_im;
    fft(tables.bit_reversal, tables.sine, re, im, N);

    for (int k = 0; k < N; ++k) {
        std::complex<double> sum = 0.0;
        for (int m = 0; m < N; ++m) {
            // The direct sum fixes the sign convention: the forward exponent is negative and
            // nothing is divided by N.
            sum += std::complex<double>(x_re[m], x_im[m]) *
                   std::polar(1.0, -2.0 * M_PI * static_cast<double>(k) * m / N);
        }
        EXPECT_NEAR(re[k], sum.real(), 1e-3) << k;
        EXPECT_NEAR(im[k], sum.imag(), 1e-3) << k;
    }

    fft(tables.bit_reversal, tables.sine, re, im, -N);
    for (int i = 0; i < N; ++i) {
        EXPECT_NEAR(re[i], x_re[i], 1e-5) << i;
        EXPECT_NEAR(im[i], x_im[i], 1e-5) << i;
    }
}

}  // namespace
}  // namespace razuvod::engine::fft
