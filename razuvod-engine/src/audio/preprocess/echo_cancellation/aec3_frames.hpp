#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "audio/sample_unsized.hpp"

namespace razuvod::engine {

// Clears `out` and fills it with the sample's frames interleaved: for each frame of the first
// channel, the samples of all channels in channel order.
void to_interleaved(const AudioSampleUnsized& sample, std::vector<float>& out);

// The start of a chunk of `samples` interleaved samples that ends at `end`: end minus
// samples / (channels × rate) seconds (double precision, rounded to the nanosecond), or 0
// when that is longer than `end`.
std::chrono::nanoseconds chunk_start_time(std::size_t samples, std::uint32_t channels,
                                          std::uint32_t rate, std::chrono::nanoseconds end);

// The 10 ms step of an instant on the global time line, rounded to the nearest step (halves
// upwards).
std::int64_t frame_index(std::chrono::nanoseconds t);

// 20·log10(max(rms, 1e-12)) over all samples of the block, in dBFS.
float level_dbfs(std::span<const float> block);

}  // namespace razuvod::engine
