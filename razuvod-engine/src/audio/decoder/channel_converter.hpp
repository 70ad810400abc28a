#pragma once

#include <cstdint>
#include <vector>

namespace razuvod::engine {

// Changes the channel count of planar audio. Only 2 -> 1 mixes; fewer to more repeats
// channel 0, more to fewer keeps the first channels. Missing samples count as 0.0.
struct ChannelConverter {
    static std::vector<std::vector<float>> convert_channels(
        const std::vector<std::vector<float>>& input, std::uint32_t from, std::uint32_t to);
};

}  // namespace razuvod::engine
