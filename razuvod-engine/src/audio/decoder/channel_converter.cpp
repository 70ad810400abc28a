/*
 * Builds the output sample by sample, with a rule chosen by the two channel counts. Every output
 * channel gets the length of the longest input channel.
 */
#include "audio/decoder/channel_converter.hpp"

#include <algorithm>
#include <optional>

namespace razuvod::engine {

std::vector<std::vector<float>> ChannelConverter::convert_channels(
    const std::vector<std::vector<float>>& input, std::uint32_t from, std::uint32_t to) {
    std::vector<std::vector<float>> out(to);
    if (input.empty() || to == 0)
        return out;
    std::size_t len = 0;
    for (const auto& channel : input)
        len = std::max(len, channel.size());
    for (auto& channel : out)
        channel.reserve(len);

    auto at = [&](std::size_t k, std::size_t i) -> std::optional<float> {
        if (k < input.size() && i < input[k].size())
            return input[k][i];
        return std::nullopt;
    };
    for (std::size_t i = 0; i < len; ++i) {
        if (from == 2 && to == 1) {
            auto a = at(0, i);
            auto b = at(1, i);
            // Averages only when both sides exist: 0.6 and 0.2 give 0.4, but 0.6 alone stays 0.6
            // instead of being halved.
            out[0].push_back(a && b ? (*a + *b) * 0.5F : a ? *a : b ? *b : 0.0F);
        } else if (from == 1 && to == 2) {
            float v = at(0, i).value_or(0.0F);
            out[0].push_back(v);
            out[1].push_back(v);
        } else if (from == to && from <= 2) {
            for (std::uint32_t k = 0; k < to; ++k)
                out[k].push_back(at(k, i).value_or(0.0F));
        } else {
            // Going from 2 to 4 gives channels 0, 1, 0, 0. Equal counts above 2 also come here, so
            // a channel that ends early continues with channel 0's samples, not silence.
            for (std::uint32_t k = 0; k < to; ++k) {
                auto v = at(k, i);
                out[k].push_back(v ? *v : at(0, i).value_or(0.0F));
            }
        }
    }
    return out;
}

}  // namespace razuvod::engine
