/*
 * Turns mono samples into log-mel frames. The constructor works out the FFT length, its tables,
 * the triangular filters and the window; after that the object is only read, and each compute call
 * brings its own scratch buffers. Both compute calls first ask frame_count how many whole windows
 * fit, then run compute_frame on each slice. One writes into separate vectors, the other into
 * consecutive rows of a single array.
 */
#include "wespeaker/fbank.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "wespeaker/fft.hpp"

namespace razuvod::engine {

namespace {

// mel(20 Hz): the low edge of the first filter.
constexpr float LOW_MEL = 31.748642f;
constexpr float PREEMPHASIS = 0.97f;
// The single-precision machine epsilon, the floor of a filter's energy.
constexpr float ENERGY_FLOOR = 1.1920929e-7f;

// The mel scale with a natural logarithm. The constructor inverts it with exp to get the centre
// frequencies, so the constants 1127 and 700 must match in both places.
float mel(float hz) {
    return 1127.0f * std::log(1.0f + hz / 700.0f);
}

// Rounds the frame length up to a power of two, which the radix-2 FFT needs: for 400, ln 400 / ln
// 2 is about 8.64, raised to 9, which gives 512.
std::int32_t fft_size_for(std::size_t frame_length) {
    const float exponent = std::ceil(std::log(static_cast<float>(frame_length)) / 0.6931472f);
    return static_cast<std::int32_t>(std::pow(2.0f, exponent));
}

}  // namespace

Fbank::Fbank(std::size_t bin_count, std::size_t sample_rate, std::size_t frame_length,
             std::size_t frame_shift)
    : bin_count_(bin_count),
      sample_rate_(sample_rate),
      frame_length_(frame_length),
      frame_shift_(frame_shift),
      fft_size_(fft_size_for(frame_length)) {
    // frame_count divides by the shift, so zero is refused here.
    if (frame_shift == 0) {
        throw std::invalid_argument("Fbank: the frame shift must be positive");
    }

    bit_reversal_.resize(static_cast<std::size_t>(fft_size_));
    fft::make_bit_reversal(fft_size_, bit_reversal_);
    sine_table_.resize(static_cast<std::size_t>(fft_size_ + fft_size_ / 4));
    fft::make_sintbl(fft_size_, sine_table_);

    const float high_mel = mel(static_cast<float>(sample_rate / 2));
    // bin_count overlapping triangles need bin_count + 2 evenly spaced edge points, hence
    // bin_count + 1 gaps. For 80 filters at 16 kHz the gap is about 34.67 mel.
    const float delta = (high_mel - LOW_MEL) / static_cast<float>(bin_count + 1);
    const float bin_width = static_cast<float>(sample_rate) / static_cast<float>(fft_size_);
    std::vector<float> bin_mels(static_cast<std::size_t>(fft_size_ / 2));
    for (std::size_t i = 0; i < bin_mels.size(); ++i) {
        bin_mels[i] = mel(static_cast<float>(i) * bin_width);
    }

    mel_filters_.resize(bin_count);
    center_frequencies_.resize(bin_count);
    for (std::size_t b = 0; b < bin_count; ++b) {
        const float left = LOW_MEL + static_cast<float>(b) * delta;
        const float center = LOW_MEL + static_cast<float>(b + 1) * delta;
        const float right = LOW_MEL + static_cast<float>(b + 2) * delta;
        MelFilter& filter = mel_filters_[b];
        filter.first_bin = -1;
        // With 31.25 Hz bins (16 kHz, 512 points), filter 0 spans about 31.7 to 101.1 mel with its
        // centre at 66.4. Bin 0 lies below it, bin 1 (49.2 mel) weighs about 0.50 and bin 2 (96.4
        // mel) about 0.14, so first_bin is 1 with two weights.
        for (std::size_t i = 0; i < bin_mels.size(); ++i) {
            const float m = bin_mels[i];
            if (!(left < m && m < right)) {
                continue;
            }
            if (filter.first_bin < 0) {
                filter.first_bin = static_cast<std::int32_t>(i);
            }
            // Bins between two covered bins are covered too: mel is increasing.
            filter.weights.push_back(m <= center ? (m - left) / (center - left)
                                                 : (right - m) / (right - center));
        }
        // Past this check first_bin is no longer -1, which compute_frame relies on when it offsets
        // into the power array.
        if (filter.weights.empty()) {
            throw std::invalid_argument("Fbank: mel filter " + std::to_string(b) +
                                        " covers no FFT bin");
        }
        center_frequencies_[b] = 700.0f * (std::exp(center / 1127.0f) - 1.0f);
    }

    hamming_window_.resize(frame_length);
    for (std::size_t i = 0; i < frame_length; ++i) {
        hamming_window_[i] = 0.54f - 0.46f * std::cos(6.2831855f * static_cast<float>(i) /
                                                      static_cast<float>(frame_length - 1));
    }
}

std::size_t Fbank::frame_count(std::size_t sample_count) const {
    // Without this the unsigned subtraction below would wrap. With length 400 and shift 160, 719
    // samples give 2 frames and 720 give 3.
    if (sample_count < frame_length_) {
        return 0;
    }
    return 1 + (sample_count - frame_length_) / frame_shift_;
}

Fbank::Scratch Fbank::make_scratch() const {
    const auto size = static_cast<std::size_t>(fft_size_);
    return Scratch{std::vector<float>(size), std::vector<float>(size),
                   std::vector<float>(size / 2)};
}

void Fbank::compute_frame(std::span<const float> frame, Scratch& scratch,
                          std::span<float> out) const {
    std::vector<float>& re = scratch.re;
    std::vector<float>& im = scratch.im;
    std::copy(frame.begin(), frame.end(), re.begin());
    // The FFT may be longer than the frame, and the scratch still holds the previous frame's
    // spectrum, so the tail and the whole imaginary part are cleared.
    std::fill(re.begin() + static_cast<std::ptrdiff_t>(frame_length_), re.end(), 0.0f);
    std::fill(im.begin(), im.end(), 0.0f);

    float sum = 0.0f;
    for (std::size_t j = 0; j < frame_length_; ++j) {
        sum += re[j];
    }
    const float mean = sum / static_cast<float>(frame_length_);
    for (std::size_t j = 0; j < frame_length_; ++j) {
        re[j] -= mean;
    }

    // Runs backwards so that re[j - 1] still holds its value from before pre-emphasis. The first
    // sample has no predecessor and uses itself, which leaves 0.03 of it.
    for (std::size_t j = frame_length_ - 1; j > 0; --j) {
        re[j] -= PREEMPHASIS * re[j - 1];
    }
    re[0] -= PREEMPHASIS * re[0];

    for (std::size_t j = 0; j < frame_length_; ++j) {
        re[j] *= hamming_window_[j];
    }

    fft::fft(bit_reversal_, sine_table_, re, im, fft_size_);

    for (std::size_t j = 0; j < scratch.power.size(); ++j) {
        scratch.power[j] = re[j] * re[j] + im[j] * im[j];
    }

    for (std::size_t b = 0; b < bin_count_; ++b) {
        const MelFilter& filter = mel_filters_[b];
        const float* power = scratch.power.data() + filter.first_bin;
        float energy = 0.0f;
        for (std::size_t k = 0; k < filter.weights.size(); ++k) {
            energy += filter.weights[k] * power[k];
        }
        // A NaN energy stays NaN: the comparison is false for it.
        out[b] = std::log(energy < ENERGY_FLOOR ? ENERGY_FLOOR : energy);
    }
}

std::size_t Fbank::compute(std::span<const float> samples,
                           std::vector<FeatureFrame>& frames) const {
    const std::size_t count = frame_count(samples.size());
    if (count == 0) {
        return 0;
    }
    frames.resize(count);
    Scratch scratch = make_scratch();
    for (std::size_t f = 0; f < count; ++f) {
        frames[f].resize(bin_count_);
        compute_frame(samples.subspan(f * frame_shift_, frame_length_), scratch, frames[f]);
    }
    return count;
}

FeatureArray Fbank::compute_ndarray(std::span<const float> samples) const {
    const std::size_t count = frame_count(samples.size());
    FeatureArray array{count, bin_count_, std::vector<float>(count * bin_count_, 0.0f)};
    Scratch scratch = make_scratch();
    for (std::size_t f = 0; f < count; ++f) {
        compute_frame(samples.subspan(f * frame_shift_, frame_length_), scratch,
                      std::span<float>(array.values).subspan(f * bin_count_, bin_count_));
    }
    return array;
}

}  // namespace razuvod::engine
