#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "error/engine_error.hpp"
#include "record/audio_stream_device.hpp"

namespace razuvod::engine::testing {

// What a fake device shares with the test: the senders it was given, the operations called on
// it, and which operation fails.
struct FakeStreamState {
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<AudioSender> audio;
    std::optional<AudioErrorSender> errors;
    std::vector<std::string> calls;
    std::string failing_operation;

    // Blocks until the device is capturing into senders.
    void wait_for_capture() {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return audio.has_value(); });
    }
    // Delivers a chunk or an error as the device's callback would.
    void emit_audio(AudioSampleUnsized sample) {
        std::optional<AudioSender> sender = clone_audio();
        ASSERT_TRUE(sender && sender->send(std::move(sample)));
    }
    void emit_error(AudioStreamError error) {
        std::optional<AudioErrorSender> sender;
        {
            std::lock_guard lock(mutex);
            sender = errors;
        }
        ASSERT_TRUE(sender && sender->send(std::move(error)));
    }
    // Lets go of both senders, as a stopped device does.
    void drop_senders() {
        std::lock_guard lock(mutex);
        audio.reset();
        errors.reset();
    }
    std::optional<AudioSender> clone_audio() {
        std::lock_guard lock(mutex);
        return audio;
    }
    std::vector<std::string> recorded_calls() {
        std::lock_guard lock(mutex);
        return calls;
    }
};

// A capture device driven by the test through its shared state.
class FakeStreamDevice final : public AudioStreamDevice {
  public:
    explicit FakeStreamDevice(std::shared_ptr<FakeStreamState> state) : state_(std::move(state)) {}

    Result<void> capture(AudioSender audio_sender, AudioErrorSender error_sender) override {
        RZ_TRY(record("capture"));
        std::lock_guard lock(state_->mutex);
        state_->audio = std::move(audio_sender);
        state_->errors = std::move(error_sender);
        state_->changed.notify_all();
        return {};
    }
    Result<void> stop_capture() override {
        RZ_TRY(record("stop_capture"));
        state_->drop_senders();
        return {};
    }
    Result<void> restart_capture() override { return record("restart_capture"); }
    Result<void> pause_capture() override { return record("pause_capture"); }
    Result<std::pair<std::optional<AudioSender>, std::optional<AudioErrorSender>>> take_sender()
        override {
        RZ_TRY(record("take_sender"));
        std::lock_guard lock(state_->mutex);
        return std::pair{std::exchange(state_->audio, std::nullopt),
                         std::exchange(state_->errors, std::nullopt)};
    }

  private:
    Result<void> record(const std::string& operation) {
        std::lock_guard lock(state_->mutex);
        state_->calls.push_back(operation);
        if (state_->failing_operation == operation) {
            return fail(EngineError::debug());
        }
        return {};
    }

    std::shared_ptr<FakeStreamState> state_;
};

inline AudioSpec float_spec(std::uint32_t channels, std::uint32_t rate) {
    return AudioSpec{.channels = channels,
                     .sample_rate = rate,
                     .bits_per_sample = 32,
                     .sample_format = AudioFormat::F32};
}

inline const AudioSpec MONO_16K = float_spec(1, 16000);

// A device backed by a fresh fake stream whose state is handed back in `state`.
inline AudioDevice fake_device(std::string name, AudioSpec spec, AudioDeviceType type,
                               std::shared_ptr<FakeStreamState>& state, bool is_default = false) {
    state = std::make_shared<FakeStreamState>();
    return AudioDevice{.name = std::move(name),
                       .spec = spec,
                       .device = std::make_unique<FakeStreamDevice>(state),
                       .is_default = is_default,
                       .device_type = type};
}

// `seconds` of a constant `level` on every channel.
inline AudioSampleUnsized constant_audio(AudioSpec spec, double seconds, float level) {
    const auto frames = static_cast<std::size_t>(seconds * spec.sample_rate);
    return AudioSampleUnsized::create(
               AudioSampleUnsized::Channels(spec.channels, std::vector<float>(frames, level)), spec)
        .value();
}

}  // namespace razuvod::engine::testing
