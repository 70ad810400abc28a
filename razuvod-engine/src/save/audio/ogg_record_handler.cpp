#include "save/audio/ogg_record_handler.hpp"

#include "runtime/blocking.hpp"
#include "save/audio/ogg_writer.hpp"

namespace razuvod::engine {

OggAudioRecordHandler::OggAudioRecordHandler(std::filesystem::path path, AudioSpec spec)
    : path_(std::move(path)), spec_(spec) {}

Result<AudioRecordTask> OggAudioRecordHandler::start_record(AudioRecordReceiver receiver) {
    return rt::spawn_blocking(
        [path = path_, spec = spec_, receiver = std::move(receiver)]() mutable -> Result<void> {
            std::unique_ptr<OggVorbisWriter> writer = RZ_TRY(OggVorbisWriter::create(path, spec));
            auto recorded = record_until_closed(
                receiver, [&](const AudioSampleUnsized& chunk) { return writer->write(chunk); });
            // The stream is ended after a failed chunk too, so the audio written before it stays
            // playable to its end; the failure remains the task's result.
            auto finished = writer->finalize();
            RZ_TRY(std::move(recorded));
            return finished;
        });
}

Result<void> OggAudioRecordHandler::finalize() {
    return {};
}

}  // namespace razuvod::engine
