/*
 * Feeds recorded chunks to an M4A writer on a spawned task and closes the file afterwards. Handler
 * and task share the writer through one reference-counted, mutex-guarded block: start_record
 * creates it, and finalize takes the writer back once the task has released its share.
 */
#include "save/audio/aac_record_handler.hpp"

#include <mutex>

#include "error/engine_error.hpp"
#include "runtime/spawn.hpp"
#include "save/audio/m4a_writer.hpp"

namespace razuvod::engine {

// The last owner completes the file even when finalize could not: the writer does so when
// dropped.
struct AACMacOSAudioRecordHandler::Output {
    explicit Output(std::unique_ptr<M4aWriter> opened) : writer(std::move(opened)) {}

    std::mutex mutex;
    std::unique_ptr<M4aWriter> writer;
};

AACMacOSAudioRecordHandler::AACMacOSAudioRecordHandler(std::filesystem::path path, AudioSpec spec)
    : path_(std::move(path)), spec_(spec) {}

Result<AudioRecordTask> AACMacOSAudioRecordHandler::start_record(AudioRecordReceiver receiver) {
    std::unique_ptr<M4aWriter> opened = RZ_TRY(M4aWriter::create(path_, spec_));
    // The writer may have changed the rate: a 96000 Hz spec reads 48000 Hz from here on.
    spec_ = opened->spec();
    output_ = std::make_shared<Output>(std::move(opened));
    return rt::spawn("m4a writer",
                     [output = output_, receiver = std::move(receiver)]() mutable -> Result<void> {
                         // Held only while the task runs: finalize then owns the file alone.
                         std::shared_ptr<Output> shared = std::move(output);
                         return record_until_closed(receiver, [&](const AudioSampleUnsized& chunk) {
                             std::lock_guard lock(shared->mutex);
                             return shared->writer->write(chunk);
                         });
                     });
}

Result<void> AACMacOSAudioRecordHandler::finalize() {
    // Emptying the member first makes a repeated call return success, even after this one fails.
    std::shared_ptr<Output> output = std::exchange(output_, nullptr);
    if (!output)
        return {};
    // This local pointer accounts for one owner; a count of 2 means the task still has its copy.
    if (output.use_count() != 1)
        return fail(EngineError::ns_exception("M4A output is still held by its writer task"));
    std::unique_ptr<M4aWriter> writer;
    {
        std::lock_guard lock(output->mutex);
        writer = std::move(output->writer);
    }
    return writer->finalize();
}

}  // namespace razuvod::engine
