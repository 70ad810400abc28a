/*
 * Measures the peak of audio chunks and turns it into meter readings. The meter compares each new
 * peak with the loudest one it still holds, and the window maximum it returns is what a noise
 * floor is placed against. Only the meter keeps state between calls, and the times given to it
 * must not go backwards.
 */
#include "services/pipeline/volume_meter.hpp"

#include <algorithm>
#include <cmath>

namespace razuvod::engine {
namespace {

constexpr float FLOOR = 1e-8f;
constexpr float MIN_DB = -60.0f;

// dB -60..0 onto the meter's 0..1.
float meter_position(float db) {
    return std::clamp((db + 60.0f) / 60.0f, 0.0f, 1.0f);
}

}  // namespace

float chunk_peak(const AudioSampleUnsized& sample) {
    float peak = 0.0f;
    // std::max keeps its first argument when the comparison fails, so NaN samples are skipped.
    for (const auto& channel : sample.samples()) {
        for (const float value : channel) {
            peak = std::max(peak, std::abs(value));
        }
    }
    return peak;
}

MeterLevel meter_level_of_volume(float volume) {
    // A value that is not a number reads as silence.
    const float clamped = std::isnan(volume) ? 0.0f : std::clamp(volume, 0.0f, 1.0f);
    const float db = clamped == 0.0f
                         ? MIN_DB
                         : std::clamp(20.0f * std::log10(std::max(clamped, FLOOR)), MIN_DB, 0.0f);
    return {.now_volume = clamped, .now_volume_db = db};
}

VolumeMeter::Reading VolumeMeter::add(Duration time, float peak) {
    // Older peaks that are not larger can no longer become the maximum: 0.5, 0.3 followed by 0.4
    // leaves 0.5, 0.4.
    while (!max_window_.empty() && max_window_.back().second <= peak) {
        max_window_.pop_back();
    }
    max_window_.emplace_back(time, peak);
    while (!max_window_.empty() && max_window_.front().first < time - WINDOW_LENGTH) {
        max_window_.pop_front();
    }
    // Never empty here: the newest entry is always inside the window.
    const float window_max = std::max(max_window_.front().second, FLOOR);
    // A peak of 0.05 against 0.5 gives 0.1, so -20 dB and position 0.67.
    const float ratio = std::max(std::min(peak / window_max, 1.0f), FLOOR);
    float db = 20.0f * std::log10(ratio);
    // An infinite peak gives inf / inf, a NaN that passes through min and max.
    if (!std::isfinite(db)) {
        db = MIN_DB;
    }
    db = std::clamp(db, MIN_DB, 0.0f);
    return {.level = {.now_volume = meter_position(db), .now_volume_db = db},
            .window_max = window_max};
}

float noise_floor_position(float noise_floor_db, float window_max) {
    // -50 dBFS with a window maximum of 0.1 (-20 dB) gives -30 dB, position 0.5.
    const float relative =
        std::clamp(noise_floor_db - 20.0f * std::log10(window_max), MIN_DB, 0.0f);
    return meter_position(relative);
}

}  // namespace razuvod::engine
