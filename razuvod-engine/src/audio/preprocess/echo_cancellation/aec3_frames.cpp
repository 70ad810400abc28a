/*
 * Turns chunks into interleaved samples, places them on the 10 ms grid and measures block levels.
 */
#include "audio/preprocess/echo_cancellation/aec3_frames.hpp"

#include <algorithm>
#include <cmath>

namespace razuvod::engine {

void to_interleaved(const AudioSampleUnsized& sample, std::vector<float>& out) {
    const auto& channels = sample.samples();
    const std::size_t frames = sample.frame_count();
    out.clear();
    out.reserve(frames * channels.size());
    for (std::size_t i = 0; i < frames; ++i) {
        for (const auto& channel : channels) {
            // A channel shorter than the frame count is padded with silence, which keeps the
            // interleaving aligned.
            out.push_back(i < channel.size() ? channel[i] : 0.0f);
        }
    }
}

std::chrono::nanoseconds chunk_start_time(std::size_t samples, std::uint32_t channels,
                                          std::uint32_t rate, std::chrono::nanoseconds end) {
    // At least 1, so zero channels or a zero rate cannot divide by zero. 960 samples at 2 × 48000
    // per second last 10 ms.
    const double per_second =
        std::max(static_cast<double>(channels) * static_cast<double>(rate), 1.0);
    const std::chrono::nanoseconds duration(
        std::llround(static_cast<double>(samples) / per_second * 1e9));
    return duration > end ? std::chrono::nanoseconds::zero() : end - duration;
}

std::int64_t frame_index(std::chrono::nanoseconds t) {
    // For times from 0 up, 14 ms gives 19 / 10 = 1 and 15 ms gives 20 / 10 = 2.
    return (t.count() + 5'000'000) / 10'000'000;
}

float level_dbfs(std::span<const float> block) {
    double sum = 0.0;
    for (const float x : block) {
        sum += static_cast<double>(x) * static_cast<double>(x);
    }
    // An empty block has mean 0 and ends at the lower bound, -240 dBFS.
    const double mean = sum / static_cast<double>(std::max<std::size_t>(block.size(), 1));
    const auto rms = static_cast<float>(std::sqrt(mean));
    return 20.0f * std::log10(std::max(rms, 1e-12f));
}

}  // namespace razuvod::engine
