#pragma once

#include <chrono>
#include <deque>
#include <optional>
#include <utility>

#include "audio/sample_unsized.hpp"

namespace razuvod::engine {

// A meter reading: the position 0..1 and the level in dB, -60..0.
struct MeterLevel {
    float now_volume = 0.0f;
    float now_volume_db = -60.0f;

    bool operator==(const MeterLevel&) const = default;
};

// The largest absolute sample over all channels; 0 for a chunk without samples.
float chunk_peak(const AudioSampleUnsized& sample);

// The meter set directly to `volume`: clamped to 0..1, -60 dB at 0.
MeterLevel meter_level_of_volume(float volume);

// The level meter of one pipeline: each chunk's peak is measured against the largest peak of
// the last 60 s on the meter clock, so the loudest recent passage reads 0 dB.
class VolumeMeter {
  public:
    using Duration = std::chrono::nanoseconds;

    struct Reading {
        MeterLevel level;
        // The window's maximum peak (at least 1e-8), against which the noise floor is placed.
        float window_max = 0.0f;
    };

    // Enters the peak of the chunk that ends at `time` and reads the meter.
    Reading add(Duration time, float peak);

  private:
    static constexpr Duration WINDOW_LENGTH = std::chrono::seconds(60);

    // (time, peak) pairs of the window with strictly falling peaks, oldest first: the front
    // holds the window's maximum.
    std::deque<std::pair<Duration, float>> max_window_;
};

// Where a noise floor of `noise_floor_db` dBFS lies on the meter scale of a window whose
// maximum peak is `window_max`.
float noise_floor_position(float noise_floor_db, float window_max);

}  // namespace razuvod::engine
