#pragma once

#include <memory>
#include <string>

#include "record/audio_stream_device.hpp"
#include "record/pulse/pulse_connection.hpp"

namespace razuvod::engine {

class PulseRecordStream;

// A PulseAudio capture source as a microphone. Chunks are 32-bit float at the source's own
// channel count and rate. The senders stay installed when a start fails; take_sender never
// fails. The loss of the source is reported as Disconnected (the sound server's as
// BackendSpecific), waiting for room in the error channel (on a reporter thread, never on
// PulseAudio's mainloop thread).
class PulseMicrophoneStreamDevice final : public AudioStreamDevice {
  public:
    // `source` is the server's name of the source, `name` the one shown to people.
    PulseMicrophoneStreamDevice(PulseServer server, std::string source, std::string name,
                                AudioSpec spec, bool is_default);
    // Stops the stream as pause_capture does.
    ~PulseMicrophoneStreamDevice() override;

    Result<void> capture(AudioSender audio_sender, AudioErrorSender error_sender) override;
    Result<void> stop_capture() override;
    Result<void> restart_capture() override;
    Result<void> pause_capture() override;
    Result<std::pair<std::optional<AudioSender>, std::optional<AudioErrorSender>>> take_sender()
        override;

  private:
    Result<void> record();

    PulseServer server_;
    std::string source_;
    std::string name_;
    AudioSpec spec_;
    bool is_default_;
    AudioSenderSlot audio_ = std::make_shared<SenderSlot<AudioSender>>();
    ErrorSenderSlot error_ = std::make_shared<SenderSlot<AudioErrorSender>>();
    std::unique_ptr<PulseRecordStream> stream_;
};

}  // namespace razuvod::engine
