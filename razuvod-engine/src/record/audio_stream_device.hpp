#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <utility>

#include "audio/sample_unsized.hpp"
#include "audio_format/sample.hpp"
#include "error_stack/result.hpp"
#include "record/audio_stream_error.hpp"
#include "runtime/channel.hpp"

namespace razuvod::engine {

using AudioSender = rt::Sender<AudioSampleUnsized>;
using AudioErrorSender = rt::Sender<AudioStreamError>;

// A shared, lockable place for an optional sender. Devices and their callbacks or tasks hold
// references to the same slot, so the device can swap, clear or take the sender while a
// delivery is running. Lock order everywhere: the audio slot before the error slot.
template <class S>
class SenderSlot {
  public:
    void put(S sender) {
        std::unique_lock lock(mutex_);
        sender_ = std::move(sender);
    }
    std::optional<S> take() {
        std::unique_lock lock(mutex_);
        return std::exchange(sender_, std::nullopt);
    }
    void clear() { (void)take(); }
    // A copy of the sender for one delivery; the lock is released before sending.
    std::optional<S> clone() const {
        std::shared_lock lock(mutex_);
        return sender_;
    }

  private:
    mutable std::shared_mutex mutex_;
    std::optional<S> sender_;
};

using AudioSenderSlot = std::shared_ptr<SenderSlot<AudioSender>>;
using ErrorSenderSlot = std::shared_ptr<SenderSlot<AudioErrorSender>>;

// The kind of a capture source.
enum class AudioDeviceType : std::uint8_t { Speaker = 0, Microphone = 1, File = 2 };

// A capture device, driven by the pipeline through these five operations.
class AudioStreamDevice {
  public:
    virtual ~AudioStreamDevice() = default;

    // Installs both senders (dropping earlier ones) and starts delivery.
    virtual Result<void> capture(AudioSender audio_sender, AudioErrorSender error_sender) = 0;
    // Ends delivery for good and empties both slots, closing the device's side of both channels.
    virtual Result<void> stop_capture() = 0;
    // Resumes delivery after pause_capture into the senders still installed.
    virtual Result<void> restart_capture() = 0;
    // Stops delivery but keeps both senders.
    virtual Result<void> pause_capture() = 0;
    // Removes both senders and returns them; nothing more is delivered.
    virtual Result<std::pair<std::optional<AudioSender>, std::optional<AudioErrorSender>>>
    take_sender() = 0;
};

// One live audio source of a recording.
struct AudioDevice {
    std::string name;
    AudioSpec spec;
    std::unique_ptr<AudioStreamDevice> device;
    bool is_default = false;
    AudioDeviceType device_type = AudioDeviceType::Microphone;
};

}  // namespace razuvod::engine
