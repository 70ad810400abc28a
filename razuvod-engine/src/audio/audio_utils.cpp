/*
 * Mixes separate float channels down to mono and converts the rate of a single channel; the
 * whole-buffer mix goes through the appending one, so both use the same arithmetic.
 */
#include "audio/audio_utils.hpp"

#include <algorithm>

#include "audio/channel_resampler.hpp"

namespace razuvod::engine {

std::vector<float> AudioUtils::convert_to_mono(std::span<const std::vector<float>> channels) {
    std::vector<float> mixed;
    if (!channels.empty())
        mixed.reserve(channels.front().size());
    append_mono(channels, mixed);
    return mixed;
}

void AudioUtils::append_mono(std::span<const std::vector<float>> channels,
                             std::vector<float>& out) {
    if (channels.empty())
        return;
    const std::vector<float>& first = channels.front();
    // One channel is its own mean, so its samples are copied as they are, without zero fill or
    // division.
    if (channels.size() == 1) {
        out.insert(out.end(), first.begin(), first.end());
        return;
    }
    // Channel by channel rather than sample by sample, so the loops vectorise; each sample still
    // sums its channels in order from 0 before the one division.
    const std::size_t start = out.size();
    out.resize(start + first.size(), 0.0F);
    // Taken after the resize, which may move the storage; it covers the new tail, so earlier
    // samples stay untouched.
    const std::span<float> mixed(out.data() + start, first.size());
    for (const auto& channel : channels) {
        // The first channel sets the output length: with lengths 4 and 6, the second channel's
        // last two samples are dropped.
        const std::size_t length = std::min(mixed.size(), channel.size());
        for (std::size_t i = 0; i < length; ++i)
            mixed[i] += channel[i];
    }
    const auto divisor = static_cast<float>(channels.size());
    for (float& sample : mixed)
        sample /= divisor;
}

std::vector<float> AudioUtils::resample_channel(std::span<const float> input,
                                                std::uint32_t source_rate,
                                                std::uint32_t target_rate) {
    // Checked first, so the resampler is not built with a zero rate.
    if (source_rate == 0 || target_rate == 0) {
        return {};
    }
    std::vector<float> output;
    ChannelResampler resampler(source_rate, target_rate);
    resampler.push(input, output);
    resampler.finish(output);
    return output;
}

}  // namespace razuvod::engine
