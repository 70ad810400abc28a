#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "audio/channel_resampler.hpp"
#include "audio/sample_unsized.hpp"

namespace razuvod::engine {

// Keeps a file's audio in the format it starts with when a later part of the file changes it
// (a chained Ogg, joined MP3 or ADTS files): every block of another channel count goes through
// ChannelConverter, every block of another rate through a ChannelResampler per channel that
// lives as long as the part does. The whole file thus plays at its first rate and channel count.
class FirstFormatConverter {
  public:
    FirstFormatConverter(std::uint32_t channels, std::uint32_t sample_rate);

    // Appends `block` (one vector per its own channel, all of one length, at `sample_rate`) to
    // `out` (one vector per channel of the first format); the frames appended.
    std::size_t append(AudioSampleUnsized::Channels&& block, std::uint32_t sample_rate,
                       AudioSampleUnsized::Channels& out);
    // Appends what the resamplers of the current part still hold; call it at the end of the
    // audio. The frames appended.
    std::size_t finish(AudioSampleUnsized::Channels& out);

  private:
    std::uint32_t channels_;
    std::uint32_t sample_rate_;
    // The format of the part being read.
    std::uint32_t part_channels_;
    std::uint32_t part_rate_;
    std::vector<ChannelResampler> resamplers_;  // empty while the part has the first rate
};

}  // namespace razuvod::engine
