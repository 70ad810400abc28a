#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "audio_format/sample.hpp"
#include "error_stack/result.hpp"

namespace razuvod::engine {

// Raw little-endian device bytes to float samples, one whole sample of the format's width at a
// time (a trailing partial sample is ignored). Unsigned formats are centred on their half-way
// value, S8 and S16 divide by their positive maximum; nothing clamps. F16 fails with
// UnsupportedFormat.
Result<std::vector<float>> convert_sample_f32(std::span<const std::uint8_t> bytes,
                                              AudioFormat format);

}  // namespace razuvod::engine
