#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "audio/preprocess/echo_cancellation/echo_canceller.hpp"
#include "audio/sample_unsized.hpp"
#include "audio_format/sample.hpp"
#include "error_stack/result.hpp"
#include "runtime/clock.hpp"

namespace razuvod::engine {

// What the echo canceller runs on: the canceller to build and the clock that times the waits.
// Tests substitute both.
struct Aec3Environment {
    EchoCancellerFactory factory = create_webrtc_echo_canceller;
    const rt::Clock* clock = &rt::real_clock();
};

// The echo canceller of one recording, shared by the system-audio pipeline (the far end, what
// the loudspeakers play) and the microphone pipeline (the near end). Its worker thread
// "aec3-worker" owns the canceller and aligns the two streams by their global time stamps;
// copies of the handle are cheap and the worker ends (and is joined) with the last one.
class Aec3Shared {
  public:
    // Proves the formats by building a canceller once here, then starts the worker. The
    // metrics are traced every `metrics_interval` processed frames (0: never).
    static Result<Aec3Shared> try_new(const AudioSpec& render_spec, const AudioSpec& capture_spec,
                                      std::optional<std::int32_t> fixed_delay_ms,
                                      std::uint32_t metrics_interval,
                                      Aec3Environment environment = {});

    // Hands a far-end chunk ending at `end` to the worker; never waits. A chunk of another
    // format is ignored with a warning.
    Result<void> push_render_audio(const AudioSampleUnsized& sample,
                                   std::chrono::nanoseconds end) const;

    // Replaces the near-end chunk ending at `end` by its echo-cancelled frames, 10 ms at a
    // time. A frame the worker does not answer within 80 ms, or answers with an error, passes
    // unprocessed (one warning per chunk and kind), as does the tail short of a frame. Fails
    // only when the worker has ended.
    Result<void> process_capture_audio_in_place(AudioSampleUnsized& sample,
                                                std::chrono::nanoseconds end) const;

    // Brings the worker back to waiting for the far end, with a fresh canceller. Waits at most
    // 200 ms; the worker still resets later when it answers too late.
    Result<void> reset() const;

    const AudioSpec& render_spec() const noexcept { return render_spec_; }
    const AudioSpec& capture_spec() const noexcept { return capture_spec_; }
    std::size_t capture_frame_length() const noexcept { return capture_frame_length_; }

  private:
    struct Worker;

    Aec3Shared(std::shared_ptr<Worker> worker, const AudioSpec& render_spec,
               const AudioSpec& capture_spec, const rt::Clock& clock)
        : worker_(std::move(worker)),
          render_spec_(render_spec),
          capture_spec_(capture_spec),
          capture_frame_length_(capture_spec.sample_rate / 100),
          clock_(&clock) {}

    std::shared_ptr<Worker> worker_;
    AudioSpec render_spec_;
    AudioSpec capture_spec_;
    std::size_t capture_frame_length_;
    const rt::Clock* clock_;
};

}  // namespace razuvod::engine
