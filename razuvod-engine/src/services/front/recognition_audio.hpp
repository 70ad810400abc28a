#pragma once

#include <chrono>
#include <cstdint>

#include "audio/sample_unsized.hpp"

namespace razuvod::engine {

// The rate of the audio given to the recogniser and to the speaker-embedding service.
inline constexpr std::uint32_t RECOGNITION_SAMPLE_RATE = 16'000;

// Mixes the audio to one channel and resamples it to RECOGNITION_SAMPLE_RATE, in place.
void to_recognition_format(AudioSampleUnsized& audio);

// The duration in seconds as a 32-bit float: whole seconds plus the nanoseconds' fraction.
float as_secs_f32(std::chrono::nanoseconds duration);

}  // namespace razuvod::engine
