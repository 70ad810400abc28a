#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>

#include "record/audio_stream_device.hpp"
#include "runtime/clock.hpp"
#include "runtime/join_handle.hpp"

namespace razuvod::engine {

// The cells a file device shares with its task: the task sees every change the device's
// operations make, and the position survives the task so a later one resumes there.
struct FileCaptureState {
    AudioSenderSlot audio = std::make_shared<SenderSlot<AudioSender>>();
    ErrorSenderSlot error = std::make_shared<SenderSlot<AudioErrorSender>>();
    std::atomic<bool> running = false;
    std::atomic<std::uint64_t> position = 0;  // frames from the start of the file
};

// Plays an audio file as a capture device: a task decodes it in chunks of 8192 frames,
// converts them to the device's channel count and sends them as fast as the pipeline takes
// them, pausing 1 ms between chunks. At the end of the file it lets go of its audio sender, which
// ends the input. Files that cannot be played are reported on the error channel as
// BackendSpecific("Error processing audio file: ...").
class FileAudioStreamDevice final : public AudioStreamDevice {
  public:
    static constexpr std::uint64_t kChunkFrames = 8192;

    // `clock` paces the task and must outlive the device.
    FileAudioStreamDevice(std::filesystem::path path, AudioSpec spec,
                          const rt::Clock& clock = rt::real_clock());
    ~FileAudioStreamDevice() override;

    Result<void> capture(AudioSender audio_sender, AudioErrorSender error_sender) override;
    Result<void> stop_capture() override;
    Result<void> restart_capture() override;
    Result<void> pause_capture() override;
    Result<std::pair<std::optional<AudioSender>, std::optional<AudioErrorSender>>> take_sender()
        override;

  private:
    std::filesystem::path path_;
    AudioSpec spec_;
    const rt::Clock& clock_;
    std::shared_ptr<FileCaptureState> state_ = std::make_shared<FileCaptureState>();
    std::mutex task_mutex_;
    std::optional<rt::JoinHandle<void>> task_;
};

}  // namespace razuvod::engine
