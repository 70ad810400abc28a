#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace razuvod::engine {

struct AudioUtils {
    // The per-index mean of the channels. A channel shorter than the first contributes nothing
    // past its end, while the divisor stays the full channel count. No channel: empty.
    static std::vector<float> convert_to_mono(std::span<const std::vector<float>> channels);
    // Appends what convert_to_mono makes of `channels` to `out`, sample for sample the same, so
    // audio mixed in pieces equals audio mixed whole.
    static void append_mono(std::span<const std::vector<float>> channels, std::vector<float>& out);

    // One channel from `source_rate` to `target_rate` with the Speex resampler at its default
    // quality, created anew for every call (no filter state carries over). The result has
    // exactly ceil(target_rate × n / source_rate) samples; positions the converter does not
    // reach stay 0. Empty when a rate is 0.
    static std::vector<float> resample_channel(std::span<const float> input,
                                               std::uint32_t source_rate,
                                               std::uint32_t target_rate);
};

}  // namespace razuvod::engine
