#pragma once

#include <memory>

#include "record/audio_stream_device.hpp"
#include "record/pulse/pulse_connection.hpp"

namespace razuvod::engine {

class PulseRecordStream;

// What the computer plays: the default sink's monitor source, captured as 2 channels of 32-bit
// float at 48000 Hz. It cannot leave out this application's own sound. `capture` installs new
// slots only once the stream runs, so a failed start leaves the device as it was; take_sender
// fails when a slot is empty. The loss of the source is offered as Disconnected without waiting,
// the loss of the sound server as BackendSpecific.
class PulseLoopbackStreamDevice final : public AudioStreamDevice {
  public:
    static constexpr std::uint32_t CHANNELS = 2;
    static constexpr std::uint32_t SAMPLE_RATE = 48000;
    static AudioSpec spec();

    explicit PulseLoopbackStreamDevice(PulseServer server);
    ~PulseLoopbackStreamDevice() override;

    Result<void> capture(AudioSender audio_sender, AudioErrorSender error_sender) override;
    Result<void> stop_capture() override;
    Result<void> restart_capture() override;
    Result<void> pause_capture() override;
    Result<std::pair<std::optional<AudioSender>, std::optional<AudioErrorSender>>> take_sender()
        override;

  private:
    Result<void> record(const AudioSenderSlot& audio, const ErrorSenderSlot& error);
    void release_stream();

    PulseServer server_;
    AudioSenderSlot audio_ = std::make_shared<SenderSlot<AudioSender>>();
    ErrorSenderSlot error_ = std::make_shared<SenderSlot<AudioErrorSender>>();
    std::unique_ptr<PulseRecordStream> stream_;
};

}  // namespace razuvod::engine
