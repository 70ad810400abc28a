#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

#include "error_stack/result.hpp"

namespace razuvod::engine {

// Durations and frame counts convert through single precision, the same way everywhere, so
// every stage cuts and stamps audio identically. A round trip can come out one frame short
// (251 frames at 16000 Hz come back as 250).

// `seconds` as a duration rounded to the nearest nanosecond. Fails with InvalidParameter for a
// negative, non-finite or unrepresentable value.
Result<std::chrono::nanoseconds> seconds_to_duration(float seconds);

// frames / rate seconds, divided in single precision. Fails with InvalidSampleRate when the
// rate is 0.
Result<std::chrono::nanoseconds> frames_to_duration(std::size_t frames, std::uint32_t rate);

// (whole seconds + nanoseconds / 1e9) × rate in single precision, truncated toward zero.
// 0 for a negative duration.
std::size_t duration_to_frames(std::chrono::nanoseconds duration, std::uint32_t rate);

}  // namespace razuvod::engine
