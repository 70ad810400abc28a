#pragma once

#include <cstddef>
#include <optional>

#include "audio/preprocess/adaptive_noise_gate/config.hpp"
#include "audio/sample_unsized.hpp"
#include "audio_format/sample.hpp"
#include "error_stack/result.hpp"

namespace razuvod::engine {

// The gate's adaptive state and the values derived from the config for one audio format.
struct AdaptiveNoiseGateState {
    std::optional<AudioSpec> spec;  // format the derived values belong to; none until derived
    std::size_t frame_len = 0;      // analysis window in frames
    std::size_t hop_len = 0;        // hop in frames
    std::size_t hangover_hops = 0;
    std::size_t onset_hops = 0;
    std::size_t offset_hops = 0;
    std::size_t snapshot_interval = 0;
    std::size_t hangover_left = 0;
    std::size_t speech_candidate_hops = 0;   // current run of candidate hops (saturating)
    std::size_t silence_candidate_hops = 0;  // current run of non-candidate hops (saturating)
    std::size_t hop_counter = 0;             // hops decided since (re)initialisation
    std::size_t bootstrap_hops_left = 0;
    float last_gain = 0.0f;    // gain of the last hop of the previous buffer
    float noise_floor = 0.0f;  // mean-square power
    float rise_coef = 0.0f;
    float fall_coef = 0.0f;
    float bootstrap_coef = 0.0f;
    float fast_coef = 0.0f;
    float slow_coef = 0.0f;
    float mod_coef = 0.0f;
    float fast_ema = 0.0f;        // fast average of the window power
    float slow_ema = 0.0f;        // slow average of the window power
    float mod_ema = 0.0f;         // average modulation in dB
    float max_rise_ratio = 0.0f;  // per-hop floor ratio limits; 0: no limit
    float max_fall_ratio = 0.0f;
    float onset_ratio = 0.0f;
    float offset_ratio = 0.0f;
    float crest_ratio = 0.0f;
    bool speech_evidence = false;  // debounced speech detection
    bool speech_active = false;    // gate open: evidence or hangover running
    bool ema_ready = false;        // the power averages have been started
};

// Mutes what is not speech. Every hop (10 ms) it measures the window power across all channels,
// tracks the background noise floor, decides whether the sound is speech standing out of it,
// and ramps the gain linearly from the previous hop's gain to 1 (open) or the closed gain. After
// creation, a reset or a change of format it first learns the floor for bootstrap_ms, muted.
class AdaptiveNoiseGate {
  public:
    explicit AdaptiveNoiseGate(const AdaptiveNoiseGateConfig& config);

    // Gates the sample in place; every channel gets the same gain curve. Never fails.
    Result<void> process_sample_in_place(AudioSampleUnsized& sample);

    // 10·log10 of the noise floor (at least min_floor_power), in dB.
    float noise_floor_db() const;

    const AdaptiveNoiseGateConfig& config() const noexcept { return config_; }
    const AdaptiveNoiseGateState& state() const noexcept { return state_; }

  private:
    struct HopMeasure;

    void derive(const AudioSpec& spec);
    float decide_hop(std::size_t hop_index, const HopMeasure& measure);

    AdaptiveNoiseGateConfig config_;
    AdaptiveNoiseGateState state_;
};

}  // namespace razuvod::engine
