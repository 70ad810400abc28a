#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "audio/channel_resampler.hpp"

namespace razuvod::engine {

// Every channel of one stream brought from one rate to another, one ChannelResampler per channel
// whose filter state carries over from block to block: a stream converted in blocks is sample
// for sample the stream converted whole.
class StreamResampler {
  public:
    // Both rates must be above 0.
    StreamResampler(std::size_t channels, std::uint32_t source_rate, std::uint32_t target_rate);

    std::uint32_t source_rate() const noexcept { return source_rate_; }
    // Converts channel k of `block` and appends what is ready to `out[k]`, for each channel of
    // the stream.
    void push(std::span<const std::vector<float>> block, std::span<std::vector<float>> out);
    // Appends what the filters still hold back; nothing may be pushed afterwards.
    void finish(std::span<std::vector<float>> out);

  private:
    std::uint32_t source_rate_;
    std::vector<ChannelResampler> channels_;
};

}  // namespace razuvod::engine
