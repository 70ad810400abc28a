#pragma once

#include <filesystem>
#include <memory>

#include "audio_format/sample.hpp"
#include "error_stack/result.hpp"
#include "save/audio/record_task.hpp"

namespace razuvod::engine {

// Records an input as AAC in an M4A file (M4aWriter). The file is opened by start_record,
// shared with the task while it runs, and closed by finalize, or by whichever owner lets go of
// it last.
class AACMacOSAudioRecordHandler {
  public:
    AACMacOSAudioRecordHandler(std::filesystem::path path, AudioSpec spec);

    // Opens the file at the output rate (44100 Hz within 200 Hz of it, else 48000 Hz), which
    // from then on is this handler's spec rate, and starts the task that encodes every
    // received chunk. An opening failure is logged and returned as NSError.
    Result<AudioRecordTask> start_record(AudioRecordReceiver receiver);
    // Closes the file, completing it. The task must have ended: while it still holds the file
    // this fails with NSException and the file is closed when the task lets go of it.
    // Succeeds without touching the disk when recording never started.
    Result<void> finalize();

    const std::filesystem::path& path() const noexcept { return path_; }
    const AudioSpec& spec() const noexcept { return spec_; }

  private:
    struct Output;  // the open writer, shared with the task

    std::shared_ptr<Output> output_;  // empty until start_record
    std::filesystem::path path_;
    AudioSpec spec_;
};

}  // namespace razuvod::engine
