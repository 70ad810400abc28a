#include "audio/audio_utils.hpp"

#include "audio/channel_resampler.hpp"

namespace razuvod::engine {

std::vector<float> AudioUtils::convert_to_mono(std::span<const std::vector<float>> channels) {
    if (channels.empty()) {
        return {};
    }
    if (channels.size() == 1) {
        return channels.front();
    }
    const std::size_t length = channels.front().size();
    const auto divisor = static_cast<float>(channels.size());
    std::vector<float> mixed;
    mixed.reserve(length);
    for (std::size_t i = 0; i < length; ++i) {
        float sum = 0.0f;
        for (const auto& channel : channels) {
            if (i < channel.size()) {
                sum += channel[i];
            }
        }
        mixed.push_back(sum / divisor);
    }
    return mixed;
}

std::vector<float> AudioUtils::resample_channel(std::span<const float> input,
                                                std::uint32_t source_rate,
                                                std::uint32_t target_rate) {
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
