/*
 * Opens the WAV file in the caller's thread and appends to it from a spawned task, both sides
 * reaching the writer through one shared Output. finalize takes the writer out, so it belongs
 * after the task has ended.
 */
#include "save/audio/wav_record_handler.hpp"

#include <mutex>
#include <optional>
#include <utility>

#include "error/engine_error.hpp"
#include "runtime/spawn.hpp"
#include "save/audio/wav_writer.hpp"

namespace razuvod::engine {

struct WavAudioRecordHandler::Output {
    std::mutex mutex;
    std::optional<WavFileWriter> writer;  // taken out by finalize
};

WavAudioRecordHandler::WavAudioRecordHandler(std::filesystem::path path, AudioSpec spec)
    : path_(std::move(path)), writer_(std::make_shared<Output>()), spec_(spec) {}

Result<AudioRecordTask> WavAudioRecordHandler::start_record(AudioRecordReceiver receiver) {
    // Opening here rather than in the task lets start_record itself report a bad path or spec,
    // before anything is spawned.
    WavFileWriter opened = RZ_TRY(WavFileWriter::create(path_, spec_));
    {
        std::lock_guard lock(writer_->mutex);
        writer_->writer.emplace(std::move(opened));
    }
    return rt::spawn("wav writer",
                     [output = writer_, receiver = std::move(receiver)]() mutable -> Result<void> {
                         // Held only while the task runs: finalize then owns the writer alone.
                         std::shared_ptr<Output> shared = std::move(output);
                         return record_until_closed(
                             receiver, [&](const AudioSampleUnsized& chunk) -> Result<void> {
                                 std::lock_guard lock(shared->mutex);
                                 // Empty once finalize has run; a chunk arriving after that ends
                                 // the task with an error.
                                 if (!shared->writer)
                                     return fail(EngineError::unwrap_none("WAV writer"));
                                 return shared->writer->write(chunk);
                             });
                     });
}

Result<void> WavAudioRecordHandler::finalize() {
    std::optional<WavFileWriter> writer;
    {
        std::lock_guard lock(writer_->mutex);
        // A plain move would leave the optional engaged with a moved-from writer. The exchange
        // empties it, so a second finalize finds nothing to do.
        writer = std::exchange(writer_->writer, std::nullopt);
    }
    if (!writer)
        return {};
    return writer->finalize();
}

}  // namespace razuvod::engine
