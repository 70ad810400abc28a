/*
 * Silences audio between stretches of speech by comparing the power of short hops with a tracked
 * noise floor. process_sample_in_place rebuilds the state when the audio format is new, measures a
 * window per hop, has decide_hop turn the measures into gains, and then ramps the samples from
 * gain to gain. The floor, the averages and the run counters live in state_ and carry over between
 * blocks, so blocks must arrive in time order. After a rebuild the gate first spends a learning
 * period at the closed gain while the floor settles.
 */
#include "audio/preprocess/adaptive_noise_gate/gate.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "log/log.hpp"

namespace razuvod::engine {
namespace {

constexpr std::string_view NOISE_GATE_LOG_TARGET =
    "razuvod_engine::audio::preprocess::adaptive_noise_gate";

// The floor counts as learned once it is this far above its lowest value.
constexpr float LEARNED_FLOOR_FACTOR = 8.0f;

// Divides by 10 rather than 20 because the ratio is one of power, not amplitude: 8 dB gives about
// 6.31.
float db_to_power_ratio(float db) {
    return std::pow(10.0f, db / 10.0f);
}

float power_to_db(float power) {
    return 10.0f * std::log10(power);
}

// std::clamp would let a NaN through, so values that may be NaN pass through here before they are
// clamped.
float finite_or_zero(float value) {
    return std::isfinite(value) ? value : 0.0f;
}

// Stops at the maximum, since wrapping to 0 would turn a very long run into a short one.
std::size_t saturating_increment(std::size_t value) {
    return value == std::numeric_limits<std::size_t>::max() ? value : value + 1;
}

// Rounds half away from zero, never below `minimum`.
std::size_t round_at_least(float value, std::size_t minimum) {
    const float rounded = std::round(value);
    // Comparing before the cast means a negative or NaN value yields the minimum instead of an
    // invalid conversion.
    return rounded > static_cast<float>(minimum) ? static_cast<std::size_t>(rounded) : minimum;
}

// Rounding up keeps a required run from being shorter than configured: 25 ms at 10 ms hops becomes
// 3 hops.
std::size_t ceil_at_least(float value, std::size_t minimum) {
    const float up = std::ceil(value);
    return up > static_cast<float>(minimum) ? static_cast<std::size_t>(up) : minimum;
}

// Fills in what depends on the configuration alone, so the constructor can use it before a format
// is known. Lengths and coefficients wait for derive.
AdaptiveNoiseGateState initial_state(const AdaptiveNoiseGateConfig& config) {
    AdaptiveNoiseGateState state;
    state.noise_floor = config.min_floor_power;
    state.onset_ratio = db_to_power_ratio(config.onset_db);
    state.offset_ratio = db_to_power_ratio(config.offset_db);
    state.crest_ratio = db_to_power_ratio(config.crest_threshold_db);
    return state;
}

}  // namespace

// Peak and mean-square power of one hop's window across all channels.
struct AdaptiveNoiseGate::HopMeasure {
    float peak = 0.0f;
    float power = 0.0f;
};

AdaptiveNoiseGate::AdaptiveNoiseGate(const AdaptiveNoiseGateConfig& config)
    : config_(config), state_(initial_state(config)) {}

// Does not report less than min_floor_power; the default of 1e-8 makes that -80 dB.
float AdaptiveNoiseGate::noise_floor_db() const {
    return power_to_db(std::max(state_.noise_floor, config_.min_floor_power));
}

// Replaces the whole state, so a format change also discards the learned floor, the averages and
// any speech in progress, and restarts the learning period.
void AdaptiveNoiseGate::derive(const AudioSpec& spec) {
    const float rate = static_cast<float>(std::max<std::uint32_t>(spec.sample_rate, 1));
    // A hop of 0 ms is outside the config's contract; 1 ms keeps the arithmetic finite.
    const float hop = static_cast<float>(std::max<std::uint32_t>(config_.hop_ms, 1));
    // The share of its old value that an average keeps per hop. With 10 ms hops, a 150 ms constant
    // keeps about 0.936 and a 1000 ms constant about 0.990, so the second reacts more slowly.
    const auto coefficient = [hop](std::uint32_t time_constant_ms) {
        return std::exp(-hop / std::max(static_cast<float>(time_constant_ms), 1.0f));
    };

    AdaptiveNoiseGateState derived = initial_state(config_);
    derived.spec = spec;
    derived.frame_len = round_at_least(static_cast<float>(config_.frame_ms) / 1000.0f * rate, 1);
    // At least one frame, because process_sample_in_place divides by this length. At 48 kHz the
    // defaults give a 960-frame window and a 480-frame hop.
    derived.hop_len = round_at_least(static_cast<float>(config_.hop_ms) / 1000.0f * rate, 1);
    // The defaults come to 30 hangover hops, 6 hops to start speech and 12 to end its evidence.
    derived.hangover_hops = round_at_least(static_cast<float>(config_.hangover_ms) / hop, 0);
    derived.onset_hops = ceil_at_least(static_cast<float>(config_.min_speech_ms) / hop, 1);
    derived.offset_hops = ceil_at_least(static_cast<float>(config_.min_silence_ms) / hop, 1);
    // About ten seconds of hops, 1000 by default. The minimum of 1 matters because the value is
    // used as a modulo divisor.
    derived.snapshot_interval = round_at_least(10000.0f / hop, 1);
    derived.bootstrap_hops_left = ceil_at_least(static_cast<float>(config_.bootstrap_ms) / hop, 0);
    derived.rise_coef = coefficient(config_.floor_rise_ms);
    derived.fall_coef = coefficient(config_.floor_fall_ms);
    derived.bootstrap_coef = coefficient(config_.bootstrap_ema_ms);
    derived.fast_coef = coefficient(config_.fast_ema_ms);
    derived.slow_coef = coefficient(config_.slow_ema_ms);
    derived.mod_coef = coefficient(config_.mod_ema_ms);
    // The limits per second become factors per hop: at 10 ms, 3 dB/s is 0.03 dB or about 1.0069,
    // and a fall of 0.1 dB/s is about 0.99977. The value 0 switches a limit off, as decide_hop
    // ignores it.
    derived.max_rise_ratio = config_.max_rise_db_per_s > 0.0f
                                 ? db_to_power_ratio(hop / 1000.0f * config_.max_rise_db_per_s)
                                 : 0.0f;
    derived.max_fall_ratio = config_.max_fall_db_per_s > 0.0f
                                 ? db_to_power_ratio(-hop / 1000.0f * config_.max_fall_db_per_s)
                                 : 0.0f;
    state_ = derived;
}

Result<void> AdaptiveNoiseGate::process_sample_in_place(AudioSampleUnsized& sample) {
    if (!state_.spec || *state_.spec != sample.spec()) {
        derive(sample.spec());
    }
    const std::size_t frames = sample.frame_count();
    // An empty block in a new format has still reset the state above. It must leave here, because
    // gains.back() below needs at least one hop.
    if (frames == 0) {
        return {};
    }
    const auto& channels = sample.samples();
    const std::size_t hop_len = state_.hop_len;
    // Rounds up, so a short tail counts as a whole hop: 1000 frames with a hop of 480 make 3 hops,
    // the last with 40 frames. The hop grid restarts at frame 0 of the block.
    const std::size_t hops = (frames + hop_len - 1) / hop_len;

    // All gains are decided before any sample is scaled, because a window can reach into the next
    // hop and must read the unscaled audio there.
    std::vector<float> gains;
    gains.reserve(hops);
    for (std::size_t k = 0; k < hops; ++k) {
        // The window reaches frame_len - hop_len frames past its hop: a slight look-ahead.
        const std::size_t start = k * hop_len;
        const std::size_t window_end = std::min(start + state_.frame_len, frames);
        HopMeasure measure;
        double sum_of_squares = 0.0;
        for (const auto& channel : channels) {
            for (std::size_t i = start; i < window_end; ++i) {
                const float x = channel[i];
                measure.peak = std::max(measure.peak, std::abs(x));
                sum_of_squares += static_cast<double>(x) * static_cast<double>(x);
            }
        }
        const std::size_t count = (window_end - start) * channels.size();
        // The count is 0 only for a sample without channels; its power then stays 0 instead of
        // coming from a division by zero.
        if (count > 0) {
            measure.power = std::max(static_cast<float>(sum_of_squares / count), 0.0f);
        }
        // One gain serves all channels, so the balance between them does not shift.
        gains.push_back(decide_hop(k, measure));
    }

    for (std::size_t c = 0; c < channels.size(); ++c) {
        const std::span<float> channel = sample.channel_mut(c);
        for (std::size_t k = 0; k < hops; ++k) {
            const std::size_t start = k * hop_len;
            const std::size_t length = std::min(start + hop_len, frames) - start;
            // Starting from the gain the previous hop ended on, or the one saved from the last
            // block, avoids a step at the boundary.
            const float previous = k == 0 ? state_.last_gain : gains[k - 1];
            const float target = gains[k];
            // A single frame has no room for a ramp, and steps would be 0 below, giving 0 / 0.
            if (length == 1) {
                channel[start] *= target;
                continue;
            }
            // The first frame carries the previous gain, the last one the new gain.
            const auto steps = static_cast<float>(length - 1);
            // Going from 0 to 1 over 5 frames, the factors are 0, 0.25, 0.5, 0.75 and 1.
            for (std::size_t i = 0; i < length; ++i) {
                channel[start + i] *=
                    previous + (target - previous) * static_cast<float>(i) / steps;
            }
        }
    }
    // Saved only after all channels are done, since the first hop of every channel starts from the
    // old value.
    state_.last_gain = gains.back();
    return {};
}

// Advances the state by one hop and returns the gain to reach at its end. The hop is judged
// against the floor left by earlier hops, and the floor moves only afterwards, so a loud hop
// cannot raise the bar it is measured by.
float AdaptiveNoiseGate::decide_hop(std::size_t hop_index, const HopMeasure& measure) {
    AdaptiveNoiseGateState& s = state_;
    const AdaptiveNoiseGateConfig& c = config_;
    const float p = measure.power;
    // Keeps divisors and logarithm arguments above zero even when the configured minimum floor is
    // 0.
    const float eps = std::max(c.min_floor_power, 1e-20f);
    const float nf = std::max(s.noise_floor, eps);
    // The peak is squared to compare it with a power. The default 18 dB is a ratio of about 63, a
    // peak nearly 8 times the RMS value, as in a click.
    const float crest = std::max(measure.peak * measure.peak, 0.0f) / std::max(p, eps);
    const bool impulsive = crest >= s.crest_ratio && std::isfinite(crest);
    const float snr = p / nf;
    const float snr_db = power_to_db(std::max(snr, 1e-20f));
    const float learned_floor = LEARNED_FLOOR_FACTOR * c.min_floor_power;
    const auto rms_db = [&] { return power_to_db(std::max(p, eps)); };
    // Reads the floor at the moment of the call, so the traces below report it after its update.
    const auto floor_db = [&] { return power_to_db(std::max(s.noise_floor, eps)); };
    const auto crest_db = [&] { return power_to_db(std::max(crest, 1e-20f)); };

    if (s.bootstrap_hops_left > 0) {
        // Learning the floor: muted, no speech decisions.
        s.speech_evidence = false;
        s.speech_active = false;
        s.hangover_left = 0;
        s.speech_candidate_hops = 0;
        s.silence_candidate_hops = 0;
        // While learning, the floor follows the raw power without noise weighting or rate limits.
        // By default it keeps about 0.951 of its value per hop for 120 hops.
        s.noise_floor = std::max(nf * s.bootstrap_coef + p * (1.0f - s.bootstrap_coef), eps);
        s.hop_counter += 1;
        s.bootstrap_hops_left -= 1;
        if (s.hop_counter % s.snapshot_interval == 0) {
            RZ_TRACE(NOISE_GATE_LOG_TARGET,
                     log::Fields({{"hop_idx", hop_index},
                                  {"hop_counter", s.hop_counter},
                                  {"bootstrap_hops_left", s.bootstrap_hops_left},
                                  {"rms_db", rms_db()},
                                  {"noise_floor_db", floor_db()},
                                  {"snr_db", snr_db},
                                  {"crest_db", crest_db()},
                                  {"is_impulsive", impulsive}}),
                     "AdaptiveNoiseGate bootstrap snapshot");
        }
        return c.closed_gain;
    }

    // Power averages and their modulation.
    if (!s.ema_ready) {
        // Seeding both averages with the same power makes the first modulation 0. Starting from
        // zero, their different speeds would look like modulation in steady sound.
        s.fast_ema = p;
        s.slow_ema = p;
        s.mod_ema = 0.0f;
        s.ema_ready = true;
    } else {
        s.fast_ema = s.fast_coef * s.fast_ema + (1.0f - s.fast_coef) * p;
        s.slow_ema = s.slow_coef * s.slow_ema + (1.0f - s.slow_coef) * p;
    }
    const float hi = std::max({s.fast_ema, s.slow_ema, eps});
    const float lo = std::max(std::min(s.fast_ema, s.slow_ema), eps);
    // Modulation is the gap in dB between the two averages, whichever is higher: 4e-4 against 1e-4
    // is about 6 dB. Steady sound brings them together and the gap towards 0.
    s.mod_ema = s.mod_coef * s.mod_ema + (1.0f - s.mod_coef) * power_to_db(std::max(hi / lo, 1.0f));

    // How much this hop looks like noise (0 … 1).
    const float w_snr = std::clamp(
        finite_or_zero((c.onset_db - snr_db) / std::max(std::abs(c.onset_db - c.offset_db), 1e-6f)),
        0.0f, 1.0f);
    float w_stationary = 0.0f;
    // Steadiness counts as a sign of noise only near the floor or before the floor is learned. By
    // default, a sound 11 dB or more above a learned floor gets no such weight.
    if ((snr_db < c.onset_db + c.snr_margin_db || s.noise_floor <= learned_floor) &&
        c.stationary_high_db > c.stationary_low_db) {
        const float t = std::clamp(
            (s.mod_ema - c.stationary_low_db) / (c.stationary_high_db - c.stationary_low_db), 0.0f,
            1.0f);
        // A smooth curve from 1 for steady sound to 0 for varying sound; with the defaults, a
        // modulation of 1.575 dB is halfway and gives 0.5.
        w_stationary = finite_or_zero(1.0f - t * t * (3.0f - 2.0f * t));
    }
    // Steadiness fills only part of what w_snr leaves, so the sum cannot pass 1. At 6 dB the
    // defaults give w_snr = (8 - 6) / 4 = 0.5, and fully steady sound raises it to 0.5 + 0.5 × 0.3
    // = 0.65.
    float w = w_snr + w_stationary * (1.0f - w_snr) * std::clamp(c.stationary_weight, 0.0f, 1.0f);
    if (!std::isfinite(w) || impulsive) {
        w = 0.0f;
    }
    w = std::clamp(w, 0.0f, 1.0f);

    // Speech candidate, with the thresholds of the current evidence state.
    const float level = s.speech_evidence ? c.offset_db : c.onset_db;
    // The two thresholds form a hysteresis: by default a level of 6 dB cannot start speech
    // evidence but is high enough to sustain it.
    const float ratio = s.speech_evidence ? s.offset_ratio : s.onset_ratio;
    const float modulation_needed = s.speech_evidence ? c.mod_offset_db : c.mod_onset_db;
    // The second way in lets a steady but clearly loud sound count without modulation. It needs a
    // learned floor and, by default, 11 dB to start or 7 dB to stay.
    const bool modulated = s.mod_ema >= modulation_needed ||
                           (s.noise_floor > learned_floor && snr_db >= level + c.snr_margin_db);
    const bool candidate = snr >= ratio && !impulsive && modulated;

    // Debounced evidence, then the gate with its hangover.
    const bool was_active = s.speech_active;
    const bool had_evidence = s.speech_evidence;
    // One hop of the other kind resets a run, so only consecutive hops add up to a change of
    // evidence.
    if (candidate) {
        s.speech_candidate_hops = saturating_increment(s.speech_candidate_hops);
        s.silence_candidate_hops = 0;
        s.speech_evidence = s.speech_evidence || s.speech_candidate_hops >= s.onset_hops;
    } else {
        s.silence_candidate_hops = saturating_increment(s.silence_candidate_hops);
        s.speech_candidate_hops = 0;
        s.speech_evidence = s.speech_evidence && s.silence_candidate_hops < s.offset_hops;
    }
    // Evidence refills the hangover. With the default 30, the hop that loses evidence already
    // takes it to 29, the 30th hop without evidence reaches 0 and the 31st closes the gate.
    if (s.speech_evidence) {
        s.speech_active = true;
        s.hangover_left = s.hangover_hops;
    } else if (s.speech_active) {
        if (s.hangover_left == 0) {
            s.speech_active = false;
        } else {
            s.hangover_left -= 1;
        }
    }

    // The floor follows the fast average, weighted by how noise-like the hop is; it holds still
    // on clicks and, once learned, while speech is active.
    const float u = impulsive || (s.speech_active && s.noise_floor > learned_floor) ? 0.0f : w;
    const float x = std::max(s.fast_ema, 0.0f);
    // The floor takes a weighted step towards the fast average, then the limit applies. From 1e-6
    // towards 1e-4 with u = 1, the default step would reach about 1.33e-6, but the rise limit
    // holds it at about 1.007e-6.
    if (x > nf) {
        s.noise_floor = std::max(nf + (x - nf) * u * (1.0f - s.rise_coef), eps);
        if (std::isfinite(s.max_rise_ratio) && s.max_rise_ratio > 1.0f) {
            s.noise_floor = std::min(s.noise_floor, nf * s.max_rise_ratio);
        }
    } else {
        s.noise_floor = std::max(nf + (x - nf) * u * (1.0f - s.fall_coef), eps);
        // The fall limit works as a lower bound: the floor keeps at least this share of its
        // previous value, however quiet the hop is.
        if (x < nf && std::isfinite(s.max_fall_ratio) && s.max_fall_ratio > 0.0f &&
            s.max_fall_ratio < 1.0f) {
            s.noise_floor = std::max(s.noise_floor, nf * s.max_fall_ratio);
        }
    }

    s.hop_counter += 1;
    // Compares with the values saved before the update, so this trace appears only on hops where
    // the gate or its evidence switched.
    if (s.speech_active != was_active || s.speech_evidence != had_evidence) {
        RZ_TRACE(NOISE_GATE_LOG_TARGET,
                 log::Fields({{"hop_idx", hop_index},
                              {"speech_active", s.speech_active},
                              {"speech_evidence", s.speech_evidence},
                              {"hangover_left", s.hangover_left},
                              {"rms_db", rms_db()},
                              {"noise_floor_db", floor_db()},
                              {"snr_db", snr_db},
                              {"crest_db", crest_db()},
                              {"is_impulsive", impulsive},
                              {"w", w},
                              {"w_snr", w_snr},
                              {"w_stationary", w_stationary},
                              {"raw_speech_candidate", candidate},
                              {"speech_candidate_hops", s.speech_candidate_hops},
                              {"silence_candidate_hops", s.silence_candidate_hops},
                              {"mod_ema", s.mod_ema},
                              {"onset_db", c.onset_db},
                              {"offset_db", c.offset_db},
                              {"hangover_ms", c.hangover_ms}}),
                 "AdaptiveNoiseGate state change");
    }
    if (s.hop_counter % s.snapshot_interval == 0) {
        RZ_TRACE(NOISE_GATE_LOG_TARGET,
                 log::Fields({{"hop_idx", hop_index},
                              {"hop_counter", s.hop_counter},
                              {"speech_active", s.speech_active},
                              {"speech_evidence", s.speech_evidence},
                              {"hangover_left", s.hangover_left},
                              {"rms_db", rms_db()},
                              {"noise_floor_db", floor_db()},
                              {"snr_db", snr_db},
                              {"crest_db", crest_db()},
                              {"is_impulsive", impulsive},
                              {"w", w},
                              {"w_snr", w_snr},
                              {"w_stationary", w_stationary},
                              {"raw_speech_candidate", candidate},
                              {"speech_candidate_hops", s.speech_candidate_hops},
                              {"silence_candidate_hops", s.silence_candidate_hops},
                              {"mod_ema", s.mod_ema}}),
                 "AdaptiveNoiseGate snapshot");
    }

    // A non-finite closed gain becomes 0, and the clamp keeps the gate from amplifying or
    // inverting the signal.
    const float gain = finite_or_zero(s.speech_active ? 1.0f : c.closed_gain);
    return std::clamp(gain, 0.0f, 1.0f);
}

}  // namespace razuvod::engine
