#pragma once

#include <filesystem>
#include <variant>

#include "audio_format/sample.hpp"
#include "error_stack/result.hpp"
#include "save/audio/aac_record_handler.hpp"
#include "save/audio/audio_encoder.hpp"
#include "save/audio/ogg_record_handler.hpp"
#include "save/audio/record_task.hpp"
#include "save/audio/wav_record_handler.hpp"

namespace razuvod::engine {

// One audio output of a recording, the writer of its encoder. Lifecycle: create (nothing
// opened) → start_record (file open, task running) → the pipeline closes the channel and joins
// the task → finalize.
class AudioRecordHandlerType {
  public:
    using Handler =
        std::variant<WavAudioRecordHandler, OggAudioRecordHandler, AACMacOSAudioRecordHandler>;

    static Result<AudioRecordHandlerType> create(std::filesystem::path path, AudioSpec spec,
                                                 AudioEncoder encoder);

    // Opens the output and starts the writer's task on `receiver` (the channel of capacity 100
    // the saving stage feeds); the returned handle gives the task's result.
    Result<AudioRecordTask> start_record(AudioRecordReceiver receiver);
    // Completes the file; call it after the task has ended.
    Result<void> finalize();

    const Handler& handler() const noexcept { return handler_; }

  private:
    explicit AudioRecordHandlerType(Handler handler) : handler_(std::move(handler)) {}

    Handler handler_;
};

}  // namespace razuvod::engine
