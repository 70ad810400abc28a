#pragma once

#include <filesystem>
#include <memory>

#include "audio_format/sample.hpp"
#include "error_stack/result.hpp"
#include "save/audio/record_task.hpp"

namespace razuvod::engine {

// Records an input as a 32-bit float WAV file. The file is opened by start_record, written by
// the task and completed (header sizes) by finalize.
class WavAudioRecordHandler {
  public:
    WavAudioRecordHandler(std::filesystem::path path, AudioSpec spec);

    // Creates the file (a missing parent folder first; a path without one fails with NoParent)
    // and starts the task that appends every received chunk.
    Result<AudioRecordTask> start_record(AudioRecordReceiver receiver);
    // Writes the final sizes into the header and closes the file. Succeeds without touching the
    // disk when recording never started.
    Result<void> finalize();

    const std::filesystem::path& path() const noexcept { return path_; }
    const AudioSpec& spec() const noexcept { return spec_; }

  private:
    struct Output;  // the open writer, shared with the task

    std::filesystem::path path_;
    std::shared_ptr<Output> writer_;
    AudioSpec spec_;
};

}  // namespace razuvod::engine
