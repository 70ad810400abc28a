/*
 * Hands each channel of a block to the resampler of the same index, so a channel must keep its
 * index for the whole stream.
 */
#include "save/audio/stream_resampler.hpp"

namespace razuvod::engine {

StreamResampler::StreamResampler(std::size_t channels, std::uint32_t source_rate,
                                 std::uint32_t target_rate)
    : source_rate_(source_rate) {
    channels_.reserve(channels);
    for (std::size_t c = 0; c < channels; ++c)
        channels_.emplace_back(source_rate, target_rate);
}

void StreamResampler::push(std::span<const std::vector<float>> block,
                           std::span<std::vector<float>> out) {
    // The shortest list sets the bound: a 2-channel stream given 6 channels converts the first
    // two.
    for (std::size_t c = 0; c < channels_.size() && c < block.size() && c < out.size(); ++c)
        channels_[c].push(block[c], out[c]);
}

void StreamResampler::finish(std::span<std::vector<float>> out) {
    for (std::size_t c = 0; c < channels_.size() && c < out.size(); ++c)
        channels_[c].finish(out[c]);
}

}  // namespace razuvod::engine
