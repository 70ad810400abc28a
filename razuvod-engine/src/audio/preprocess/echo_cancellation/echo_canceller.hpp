#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>

#include "error_stack/result.hpp"

namespace razuvod::engine {

// One side's stream as the canceller sees it: 10 ms frames of interleaved floats.
struct EchoStreamFormat {
    std::uint32_t sample_rate = 0;
    std::uint32_t channels = 0;

    // Sample frames per channel in one 10 ms frame.
    std::size_t frame_length() const { return sample_rate / 100; }
    // Samples (all channels) in one 10 ms frame.
    std::size_t frame_samples() const { return frame_length() * channels; }
};

struct EchoCancellerFormats {
    EchoStreamFormat render;   // the far end: what the loudspeakers play
    EchoStreamFormat capture;  // the near end: the microphone
};

// What the canceller reports about itself; zero where it has nothing to report.
struct Aec3Metrics {
    double erl = 0.0;   // echo return loss, dB
    double erle = 0.0;  // echo return loss enhancement, dB
    std::int32_t delay_ms = 0;
    std::int32_t render_jitter_min = 0;
    std::int32_t render_jitter_max = 0;
    std::int32_t capture_jitter_min = 0;
    std::int32_t capture_jitter_max = 0;
};

// The largest level drop, in dB, that the worker accepts from a canceller on a near-end frame
// that carries signal, unless the canceller gives its own figure.
inline constexpr float DEFAULT_NEAR_END_MAX_DROP_DB = 18.0f;

// The acoustic echo canceller used by the echo-cancellation worker: a high-pass filter and an
// adaptive echo canceller, fed one 10 ms frame at a time from one thread.
class EchoCanceller {
  public:
    virtual ~EchoCanceller() = default;

    // Near-end protection: when the canceller lowers a frame that carries signal by more than
    // this many dB, the worker takes it for gutted near-end speech and uses the unprocessed
    // frame. Nothing: the canceller's drops say nothing about near-end speech, no protection.
    virtual std::optional<float> near_end_max_drop_db() const {
        return DEFAULT_NEAR_END_MAX_DROP_DB;
    }

    // Uses a fixed echo delay instead of estimating it.
    virtual Result<void> set_delay_ms(std::int32_t delay_ms) = 0;
    // One far-end frame (render frame_samples()).
    virtual Result<void> handle_render_frame(std::span<const float> frame) = 0;
    // One near-end frame (capture frame_samples()) into `out` (the same size). False when the
    // canceller produced no output for this frame.
    virtual Result<bool> process_capture_frame(std::span<const float> frame,
                                               std::span<float> out) = 0;
    // The current metrics; nothing when none are available yet.
    virtual Result<std::optional<Aec3Metrics>> metrics() = 0;
};

// Builds a canceller for the given formats.
using EchoCancellerFactory =
    std::function<Result<std::unique_ptr<EchoCanceller>>(const EchoCancellerFormats&)>;

// The webrtc-audio-processing canceller: extended filter and delay-agnostic mode behind an 80 Hz
// high-pass filter of our own, noise suppression and gain control off, metrics and delay logging
// on. A frame the library returns with non-finite samples counts as no output. It asks for no
// near-end protection.
Result<std::unique_ptr<EchoCanceller>> create_webrtc_echo_canceller(
    const EchoCancellerFormats& formats);

// Builds a canceller with `factory` ("AEC3 build failed") and applies the fixed delay when one
// is given ("AEC3 delay configuration failed").
Result<std::unique_ptr<EchoCanceller>> build_aec3_pipeline(
    const EchoCancellerFormats& formats, std::optional<std::int32_t> fixed_delay_ms,
    const EchoCancellerFactory& factory);

}  // namespace razuvod::engine
