/*
 * Turns audio samples into rows of log-mel values by two routes that share the rate check and the
 * row width. One route hands the samples to the Fbank class. The other does every step here: it
 * builds the window, the mel weights and the transform tables once, then for each frame gathers
 * mirrored samples, removes the mean, applies the window, transforms, and sums the power under
 * each filter. Nothing is kept between calls, and both return one flat array, frame after frame.
 */
#include "services/ort/common/features.hpp"

#include <cmath>
#include <cstddef>
#include <string>

#include <fmt/core.h>

#include "log/log.hpp"
#include "wespeaker/fbank.hpp"
#include "wespeaker/fft.hpp"

namespace razuvod::engine {
namespace {

constexpr std::string_view ORT_FEATURES_LOG_TARGET = "razuvod_engine::transcribe::ort::misc";

constexpr std::size_t FRAME_LENGTH = 400;
constexpr std::size_t FRAME_SHIFT = 160;
// The 400 samples of a frame are filled up with zeros to this power of two. At 16 kHz neighbouring
// bins are then 16000 / 512 = 31.25 Hz apart.
constexpr int FFT_SIZE = 512;
constexpr std::size_t SPECTRUM_BINS = FFT_SIZE / 2 + 1;
// Must agree with mel() below, because the filter edges start here and are compared with values
// that mel() returns.
constexpr float LOW_MEL = 31.748642f;  // mel(20 Hz)
constexpr float KALDI_ENERGY_FLOOR = 1e-10f;
constexpr float TWO_PI = 6.2831855f;

void log_unexpected_rate(std::uint32_t sample_rate) {
    if (sample_rate != EXPECTED_SAMPLE_RATE) {
        RZ_ERROR(ORT_FEATURES_LOG_TARGET, "{}", sample_rate_message(sample_rate));
    }
}

float mel(float hz) {
    return 1127.0f * std::log(1.0f + hz / 700.0f);
}

std::vector<float> povey_window() {
    std::vector<float> window(FRAME_LENGTH);
    for (std::size_t m = 0; m < FRAME_LENGTH; ++m) {
        // Dividing by 399 rather than 400 makes the window symmetric, with zero at its first
        // sample and practically zero at its last.
        const float hann = 0.5f - 0.5f * std::cos(static_cast<float>(m) * TWO_PI /
                                                  static_cast<float>(FRAME_LENGTH - 1));
        window[m] = std::pow(hann, 0.85f);
    }
    return window;
}

// MEL_BINS rows of SPECTRUM_BINS weights.
std::vector<float> kaldi_filter_bank(std::uint32_t sample_rate) {
    const float high = mel(static_cast<float>(sample_rate) / 2.0f);
    // 80 overlapping triangles need 82 edge points, hence 81 steps. At 16 kHz the top is about
    // 2840 mel, so a step is about 34.67 mel.
    const float delta = (high - LOW_MEL) / static_cast<float>(MEL_BINS + 1);
    std::vector<float> weights(MEL_BINS * SPECTRUM_BINS, 0.0f);
    for (std::size_t i = 0; i < MEL_BINS; ++i) {
        const float left = LOW_MEL + static_cast<float>(i) * delta;
        const float centre = LOW_MEL + static_cast<float>(i + 1) * delta;
        const float right = LOW_MEL + static_cast<float>(i + 2) * delta;
        // Gives each triangle an area of one on the mel scale, since its height becomes 2 / width.
        const float scale = 2.0f / (right - left);
        for (std::size_t k = 0; k < SPECTRUM_BINS; ++k) {
            const float m = mel(static_cast<float>(k) * static_cast<float>(sample_rate) /
                                static_cast<float>(FFT_SIZE));
            // A bin exactly on an edge gets no weight. At a rate of 0 the step is negative, so no
            // bin passes and the rows stay zero.
            if (!(left < m && m < right)) {
                continue;
            }
            const float slope =
                m <= centre ? (m - left) / (centre - left) : (right - m) / (right - centre);
            weights[i * SPECTRUM_BINS + k] = scale * std::max(0.0f, slope);
        }
    }
    return weights;
}

// Reflects a position into 0 … n−1 without repeating the edge sample.
std::size_t reflect(std::int64_t p, std::int64_t n) {
    // Loops because one reflection may not be enough for short audio: with n = 3, position −7
    // becomes −3 and then 1. It needs n of at least 2, as n = 1 would never leave the loop; the
    // caller returns early below 80 samples.
    while (p < 0 || p >= n) {
        const std::int64_t a = p < 0 ? -p : p;
        p = a < n ? a : 2 * n - 2 - a;
    }
    return static_cast<std::size_t>(p);
}

}  // namespace

std::string sample_rate_message(std::uint32_t sample_rate) {
    return fmt::format("sample_rate must be 16 kHz (got {})", sample_rate);
}

std::vector<float> compute_fbank(std::span<const float> samples, std::uint32_t sample_rate) {
    log_unexpected_rate(sample_rate);
    const Fbank fbank(MEL_BINS, sample_rate, FRAME_LENGTH, FRAME_SHIFT);
    // The array is row-major, one row per frame.
    return fbank.compute_ndarray(samples).values;
}

std::vector<float> compute_fbank_kaldi(std::span<const float> samples, std::uint32_t sample_rate) {
    log_unexpected_rate(sample_rate);
    const std::size_t n = samples.size();
    // Rounds n / 160 to the nearest whole number: 79 samples give no frame, 80 give one and 16000
    // give 100.
    const std::size_t frames = (n + FRAME_SHIFT / 2) / FRAME_SHIFT;
    if (frames == 0) {
        return {};
    }
    const std::vector<float> window = povey_window();
    const std::vector<float> filters = kaldi_filter_bank(sample_rate);
    std::vector<std::int32_t> bit_reversal(FFT_SIZE);
    fft::make_bit_reversal(FFT_SIZE, bit_reversal);
    std::vector<float> sine_table(FFT_SIZE + FFT_SIZE / 4);
    fft::make_sintbl(FFT_SIZE, sine_table);

    std::vector<float> out(frames * MEL_BINS);
    std::vector<float> re(FFT_SIZE);
    std::vector<float> im(FFT_SIZE);
    std::vector<float> power(SPECTRUM_BINS);
    const auto length = static_cast<std::int64_t>(n);
    for (std::size_t j = 0; j < frames; ++j) {
        // Frame 0 covers positions −200 to 199, so its first half is mirrored audio.
        const std::int64_t first = static_cast<std::int64_t>(FRAME_SHIFT * j) -
                                   static_cast<std::int64_t>(FRAME_LENGTH / 2);
        float sum = 0.0f;
        for (std::size_t m = 0; m < FRAME_LENGTH; ++m) {
            re[m] = samples[reflect(first + static_cast<std::int64_t>(m), length)];
            sum += re[m];
        }
        const float mean = sum / static_cast<float>(FRAME_LENGTH);
        for (std::size_t m = 0; m < FRAME_LENGTH; ++m) {
            re[m] = (re[m] - mean) * window[m];
        }
        // The transform leaves its result in re and im, so the padding and the imaginary part must
        // be cleared again for each frame.
        std::fill(re.begin() + FRAME_LENGTH, re.end(), 0.0f);
        std::fill(im.begin(), im.end(), 0.0f);
        fft::fft(bit_reversal, sine_table, re, im, FFT_SIZE);
        for (std::size_t k = 0; k < SPECTRUM_BINS; ++k) {
            power[k] = re[k] * re[k] + im[k] * im[k];
        }
        for (std::size_t i = 0; i < MEL_BINS; ++i) {
            float energy = 0.0f;
            for (std::size_t k = 0; k < SPECTRUM_BINS; ++k) {
                const float weight = filters[i * SPECTRUM_BINS + k];
                if (weight != 0.0f) {
                    energy += weight * power[k];
                }
            }
            // The floor keeps the logarithm finite: a silent frame gives ln(1e-10), about −23.03,
            // in each filter.
            out[j * MEL_BINS + i] = std::log(std::max(energy, KALDI_ENERGY_FLOOR));
        }
    }
    return out;
}

}  // namespace razuvod::engine
