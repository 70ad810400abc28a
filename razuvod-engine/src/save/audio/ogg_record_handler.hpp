#pragma once

#include <filesystem>

#include "audio_format/sample.hpp"
#include "error_stack/result.hpp"
#include "save/audio/record_task.hpp"

namespace razuvod::engine {

// Records an input as Ogg Vorbis. The encoder and the file live only inside the task, which
// runs on the blocking pool: it creates the file, encodes every received chunk and ends the
// stream when the channel closes, so the file is complete when the task has ended.
class OggAudioRecordHandler {
  public:
    OggAudioRecordHandler(std::filesystem::path path, AudioSpec spec);

    // Starts the task and returns at once; every failure (file creation, InvalidSampleRate,
    // InvalidChannels, the encoder's) is the task's result.
    Result<AudioRecordTask> start_record(AudioRecordReceiver receiver);
    // Nothing is left to do once the task has ended.
    Result<void> finalize();

    const std::filesystem::path& path() const noexcept { return path_; }
    const AudioSpec& spec() const noexcept { return spec_; }

  private:
    std::filesystem::path path_;
    AudioSpec spec_;
};

}  // namespace razuvod::engine
