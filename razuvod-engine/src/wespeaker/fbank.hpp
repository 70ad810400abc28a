#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "wespeaker/feature_array.hpp"

namespace razuvod::engine {

// One feature frame: a value per mel bin.
using FeatureFrame = std::vector<float>;

// Log-mel filter-bank features of mono audio: frames of frame_length samples every
// frame_shift samples, each with its mean removed, pre-emphasis 0.97, a Hamming window, a
// power spectrum and bin_count triangular mel filters from 20 Hz to half the sample rate,
// then the natural logarithm floored at the single-precision epsilon. No dither.
//
// Every table is built once by the constructor; computing only reads them.
class Fbank {
  public:
    // A triangular filter: weights for the FFT bins first_bin, first_bin + 1, ...
    struct MelFilter {
        std::int32_t first_bin = 0;
        std::vector<float> weights;
    };

    // frame_shift must be positive, and every filter must cover at least one FFT bin (true for
    // the 80 filters at 16 kHz with 400-sample frames the system uses); otherwise it throws
    // std::invalid_argument, a programming error.
    Fbank(std::size_t bin_count, std::size_t sample_rate, std::size_t frame_length,
          std::size_t frame_shift);

    // Sets frames to one frame per whole frame_length window every frame_shift samples and
    // returns their number; with fewer than frame_length samples returns 0 and leaves frames
    // as they were. Samples after the last whole frame are ignored.
    std::size_t compute(std::span<const float> samples, std::vector<FeatureFrame>& frames) const;

    // The same frames as an array (frames × bin_count); 0 rows for fewer than frame_length
    // samples.
    FeatureArray compute_ndarray(std::span<const float> samples) const;

    // The number of whole frames in that many samples.
    std::size_t frame_count(std::size_t sample_count) const;

    std::size_t bin_count() const noexcept { return bin_count_; }
    std::size_t sample_rate() const noexcept { return sample_rate_; }
    std::size_t frame_length() const noexcept { return frame_length_; }
    std::size_t frame_shift() const noexcept { return frame_shift_; }
    std::int32_t fft_size() const noexcept { return fft_size_; }
    const std::vector<MelFilter>& mel_filters() const noexcept { return mel_filters_; }
    const std::vector<float>& center_frequencies() const noexcept { return center_frequencies_; }

  private:
    // Buffers of one compute call, reused for all its frames.
    struct Scratch {
        std::vector<float> re;
        std::vector<float> im;
        std::vector<float> power;
    };

    Scratch make_scratch() const;
    // Writes the features of the frame that starts at `frame` into out (bin_count values).
    void compute_frame(std::span<const float> frame, Scratch& scratch, std::span<float> out) const;

    std::size_t bin_count_;
    std::size_t sample_rate_;
    std::size_t frame_length_;
    std::size_t frame_shift_;
    std::int32_t fft_size_;
    std::vector<MelFilter> mel_filters_;
    std::vector<float> center_frequencies_;
    std::vector<float> hamming_window_;
    std::vector<std::int32_t> bit_reversal_;
    std::vector<float> sine_table_;
};

}  // namespace razuvod::engine
