#pragma once

#include <cstdint>

namespace razuvod::engine {

// The adaptive noise gate's parameters, with the values the pipeline uses.
struct AdaptiveNoiseGateConfig {
    std::uint32_t frame_ms = 20;           // analysis window
    std::uint32_t hop_ms = 10;             // hop between decisions; above zero
    float onset_db = 8.0f;                 // signal-to-noise level needed to start speech
    float offset_db = 4.0f;                // signal-to-noise level needed to stay in speech
    std::uint32_t hangover_ms = 300;       // the gate stays open this long after speech evidence
    std::uint32_t min_speech_ms = 60;      // run of candidates that starts speech
    std::uint32_t min_silence_ms = 120;    // run of non-candidates that ends speech evidence
    std::uint32_t floor_rise_ms = 3000;    // noise-floor time constant while the level is above it
    std::uint32_t floor_fall_ms = 5000;    // ... while the level is at or below it
    std::uint32_t fast_ema_ms = 150;       // fast power average
    std::uint32_t slow_ema_ms = 1000;      // slow power average
    std::uint32_t mod_ema_ms = 400;        // modulation average
    float stationary_low_db = 0.15f;       // modulation of fully stationary sound
    float stationary_high_db = 3.0f;       // modulation of clearly non-stationary sound
    float stationary_weight = 0.3f;        // share of stationarity in the noise-likeness weight
    float snr_margin_db = 3.0f;            // margin added to the onset or offset level
    float mod_onset_db = 0.3f;             // modulation a candidate needs while evidence is off
    float mod_offset_db = 0.1f;            // modulation a candidate needs while evidence is on
    float max_rise_db_per_s = 3.0f;        // fastest noise-floor rise; 0 or less: no limit
    float max_fall_db_per_s = 0.1f;        // fastest noise-floor fall; 0 or less: no limit
    float crest_threshold_db = 18.0f;      // peak-to-mean power from which a window is impulsive
    float closed_gain = 0.0f;              // linear gain while speech is not active
    float min_floor_power = 1e-8f;         // lowest noise floor (mean-square), the starting floor
    std::uint32_t bootstrap_ms = 1200;     // learning period after (re)initialisation
    std::uint32_t bootstrap_ema_ms = 200;  // noise-floor time constant while learning
};

}  // namespace razuvod::engine
