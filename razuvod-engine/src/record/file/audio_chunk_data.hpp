#pragma once

#include <cstdint>
#include <vector>

#include "error_stack/result.hpp"

namespace razuvod::engine {

// Frames of a file by position, as the file device's chunk loop asks for them.
class AudioChunkData {
  public:
    virtual ~AudioChunkData() = default;
    // Frames [start, end) per channel.
    virtual Result<std::vector<std::vector<float>>> get_channel_data(std::uint64_t start,
                                                                     std::uint64_t end) = 0;
    // Prepares for reading from `position` on.
    virtual Result<void> reset_to_position(std::uint64_t position) = 0;
};

}  // namespace razuvod::engine
