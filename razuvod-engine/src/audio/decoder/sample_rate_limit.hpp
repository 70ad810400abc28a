#pragma once

#include <cstdint>

#include "error_stack/result.hpp"

namespace razuvod::engine {

// The sample rates the decoder accepts, from a file's header or a decoded frame. Recordings lie
// well inside them; beyond them a header's rate would make a resampler build a filter of
// millions of taps (above) or turn a few bytes into hours of output (below).
inline constexpr std::uint32_t MIN_DECODED_SAMPLE_RATE = 1000;
inline constexpr std::uint32_t MAX_DECODED_SAMPLE_RATE = 768000;

// Fails with AudioDecoding "Unsupported sample rate: <rate> Hz" outside those bounds.
Result<void> check_sample_rate(std::int64_t rate);

}  // namespace razuvod::engine
