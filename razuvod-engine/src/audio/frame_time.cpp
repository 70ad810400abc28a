/*
 * Converts between seconds, frame counts and nanosecond durations, passing through a
 * single-precision value of seconds in both directions, so results carry only about seven
 * significant digits.
 */
#include "audio/frame_time.hpp"

#include <cmath>
#include <string>

#include "error/engine_error.hpp"

namespace razuvod::engine {

Result<std::chrono::nanoseconds> seconds_to_duration(float seconds) {
    // The product of a float and 1e9 is exact enough in double precision to round correctly.
    const double nanos = static_cast<double>(seconds) * 1e9;
    // llround has no defined result outside the long long range, so the check must come first.
    // 9.2e18 sits just under the largest 64-bit nanosecond count, about 9.223e18.
    if (!std::isfinite(nanos) || nanos < 0.0 || nanos >= 9.2e18) {
        return fail(EngineError::invalid_parameter(
            "duration out of range: " + std::to_string(seconds) + " s"));
    }
    return std::chrono::nanoseconds(std::llround(nanos));
}

Result<std::chrono::nanoseconds> frames_to_duration(std::size_t frames, std::uint32_t rate) {
    if (rate == 0) {
        return fail(EngineError::invalid_sample_rate(rate));
    }
    return add_caller(seconds_to_duration(static_cast<float>(frames) / static_cast<float>(rate)));
}

std::size_t duration_to_frames(std::chrono::nanoseconds duration, std::uint32_t rate) {
    if (duration.count() <= 0) {
        return 0;
    }
    const auto whole_seconds = static_cast<std::uint64_t>(duration.count() / 1'000'000'000);
    const auto nanos = static_cast<std::uint32_t>(duration.count() % 1'000'000'000);
    // At 16000 Hz, 1.5 s becomes 1 + 0.5 and then 24000 frames.
    const float seconds = static_cast<float>(whole_seconds) +
                          static_cast<float>(nanos) / static_cast<float>(1'000'000'000);
    return static_cast<std::size_t>(seconds * static_cast<float>(rate));
}

}  // namespace razuvod::engine
