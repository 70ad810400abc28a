#pragma once

// The diagnostic texts of the transcriber front's trace lines.

#include <chrono>
#include <optional>
#include <string>

#include "audio/time_converter.hpp"

namespace razuvod::engine {

// The shortest text that reads back as the same float, always with a fraction or exponent:
// "0.9", "1.0", "NaN", "inf".
std::string f32_debug(float value);

// "Some(0.9)" or "None".
std::string optional_f32_debug(std::optional<float> value);

// A duration in its largest unit below which it has a whole part, with the fraction's digits
// up to the last non-zero one: "2.5s", "300ms", "1.2µs", "0ns".
std::string duration_debug(std::chrono::nanoseconds duration);

// "None", or "Some(AudioTimeConverter { offsets: {0ns: 1.5s} })".
std::string time_converter_debug(const std::optional<AudioTimeConverter>& converter);

}  // namespace razuvod::engine
