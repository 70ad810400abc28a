#pragma once

#include <cstddef>
#include <vector>

#include "audio/sample_unsized.hpp"

namespace razuvod::engine {

// A whole file's decoded audio gathered in blocks, so that growing it never copies what is
// already held. `take` moves the blocks into one vector per channel, releasing each block as it
// is copied: the peak stays near one copy of the audio plus one block, where a vector grown by
// doubling holds up to three.
class DecodedSampleStore {
  public:
    explicit DecodedSampleStore(std::size_t channels) : blocks_(channels) {}

    // Moves the frames of `decoded` (one vector per channel) into the store and leaves its
    // vectors empty.
    void append(AudioSampleUnsized::Channels& decoded);
    // The audio, one vector per channel.
    AudioSampleUnsized::Channels take() &&;

  private:
    // Blocks start small and double up to this many samples (4 MiB), so a short file holds
    // little more than its audio.
    static constexpr std::size_t kMaxBlockSamples = std::size_t{1} << 20;
    static constexpr std::size_t kMinBlockSamples = std::size_t{1} << 12;

    std::vector<std::vector<std::vector<float>>> blocks_;  // per channel
};

}  // namespace razuvod::engine
