/*
 * Builds predictable audio chunks and captures log events for checking. The chunk builders fill
 * one channel and repeat it across the channels of the spec, so expected sample values can be
 * worked out from frame numbers. The log recorder works through the process-wide filter and sinks,
 * so a test should hold only one at a time and create it before the code whose messages it wants.
 */
#pragma once

// Small builders and a log recorder shared by the audio tests.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <mutex>
#include <numbers>
#include <string>
#include <string_view>
#include <vector>

#include "audio/sample_unsized.hpp"
#include "audio_format/sample.hpp"
#include "error/engine_error.hpp"
#include "error_stack/error_stack.hpp"
#include "log/filter.hpp"
#include "log/hook_sink.hpp"
#include "log/logger.hpp"

namespace razuvod::engine::testing {

using namespace std::chrono_literals;

inline AudioSpec float_spec(std::uint32_t channels, std::uint32_t rate) {
    return AudioSpec{.channels = channels,
                     .sample_rate = rate,
                     .bits_per_sample = 32,
                     .sample_format = AudioFormat::F32};
}

// One frame per millisecond keeps sizes small.
inline const AudioSpec MONO_1K = float_spec(1, 1000);

// A chunk whose every channel holds `channel`.
inline AudioSampleUnsized sample_of(const std::vector<float>& channel, const AudioSpec& spec) {
    // A rejected combination of channels and spec makes value() throw, so the test stops here.
    return AudioSampleUnsized::create(AudioSampleUnsized::Channels(spec.channels, channel), spec)
        .value();
}

// `frames` frames of a constant value (by default the frame's own index, to follow frames).
inline AudioSampleUnsized ramp(std::size_t frames, const AudioSpec& spec, float start = 0.0f) {
    std::vector<float> channel(frames);
    for (std::size_t i = 0; i < frames; ++i) {
        // Three frames from start 10 hold 10, 11 and 12, so ramps with matching starts join into
        // one count. Whole numbers up to 2^24 are exact in a float, which allows tests to compare
        // with equality.
        channel[i] = start + static_cast<float>(i);
    }
    return sample_of(channel, spec);
}

// phase_frames moves the time origin, so a wave can be made in pieces without a jump: after 100
// frames, the next piece passes 100.
inline std::vector<float> sine(std::size_t frames, std::uint32_t rate, float frequency,
                               float amplitude, std::size_t phase_frames = 0) {
    std::vector<float> out(frames);
    for (std::size_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i + phase_frames) / rate;
        out[i] = amplitude * static_cast<float>(std::sin(2.0 * std::numbers::pi * frequency * t));
    }
    return out;
}

inline EngineError::Kind root_kind(const ErrorStack& error) {
    const EngineError* root = root_engine_error(error);
    EXPECT_NE(root, nullptr) << error.debug_string();
    // EXPECT_NE records the failure but does not stop the test, so a fallback kind is returned
    // instead of reading through null.
    return root != nullptr ? root->kind() : EngineError::Kind::Debug;
}

// Records every log event from creation to destruction.
class LogCapture {
  public:
    struct Entry {
        log::Level level;
        std::string target;
        std::string message;
        log::Fields fields;
    };

    explicit LogCapture(std::string_view filter = "trace") : state_(std::make_shared<State>()) {
        log::set_filter(log::Filter::parse(filter).value());
        // The hook holds its own reference to the state, so an event still being delivered while
        // the recorder is destroyed has somewhere to go.
        log::set_sinks({std::make_shared<log::HookSink>([state = state_](const log::Event& e) {
            std::lock_guard lock(state->mutex);
            state->entries.push_back(Entry{e.level, std::string(e.target), e.message, e.fields});
        })});
    }
    ~LogCapture() { log::set_sinks({}); }
    // A copy's destructor would clear the sinks while the original was still recording.
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // The copy is taken under the lock, so a test can walk through it while other threads go on
    // logging.
    std::vector<Entry> entries() const {
        std::lock_guard lock(state_->mutex);
        return state_->entries;
    }

    // The entries whose message starts with `prefix`.
    std::vector<Entry> starting_with(std::string_view prefix) const {
        std::vector<Entry> found;
        for (auto& entry : entries()) {
            if (std::string_view(entry.message).starts_with(prefix)) {
                found.push_back(entry);
            }
        }
        return found;
    }

  private:
    struct State {
        // Guards entries, which the hook fills on whichever thread delivers the event.
        std::mutex mutex;
        std::vector<Entry> entries;
    };
    std::shared_ptr<State> state_;
};

}  // namespace razuvod::engine::testing
