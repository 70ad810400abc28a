#pragma once

#include <chrono>

namespace razuvod::engine {

// A duration in seconds, as the detector's thresholds and logs count them.
inline float seconds_of(std::chrono::nanoseconds duration) {
    return std::chrono::duration<float>(duration).count();
}

}  // namespace razuvod::engine
