// The recording outputs of a pipeline: which writer a path gets, and how it is connected.
#include <utility>

#include "error/engine_error.hpp"
#include "save/audio/audio_encoder.hpp"
#include "save/text/text_file_record_handler.hpp"
#include "services/pipeline/audio_pipeline.hpp"

namespace razuvod::engine {
namespace {
// A recording channel holds this many blocks before the record branch waits for its writer.
constexpr std::size_t RECORD_CHANNEL_CAPACITY = 100;
}  // namespace

Result<void> AudioPipeline::setup_record_to_file(const std::filesystem::path& path,
                                                 const AudioSpec& spec) {
    if (!path.has_extension()) {
        return {};
    }
    const std::string extension = path.extension().string().substr(1);
    for (const AudioEncoder encoder : audio_encoder_availables()) {
        if (audio_encoder_text(encoder) == extension) {
            return add_caller(add_audio_file_output(path, spec, encoder));
        }
    }
    if (extension == "txt") {
        return add_caller(add_text_file_output(path));
    }
    return fail(EngineError::unsupported_file_format(path.string()));
}

Result<void> AudioPipeline::add_audio_file_output(const std::filesystem::path& path,
                                                  const AudioSpec& spec, AudioEncoder encoder) {
    {
        std::lock_guard lock(record_senders_->mutex);
        if (!record_senders_->value) {
            return fail(EngineError::invalid_parameter(
                "an audio output cannot be added once the capture has started: " + path.string()));
        }
    }
    rt::Channel<AudioWithGlobalTimeConverter> channel(RECORD_CHANNEL_CAPACITY);
    AudioRecordHandlerType output = RZ_TRY(AudioRecordHandlerType::create(path, spec, encoder));
    AudioRecordTask task = RZ_TRY(output.start_record(std::move(channel.receiver)));
    // Registered only now that the writer runs: a writer that failed leaves no channel behind.
    {
        std::lock_guard lock(record_senders_->mutex);
        if (record_senders_->value) {
            record_senders_->value->push_back(std::move(channel.sender));
        }
    }
    {
        std::lock_guard lock(record_tasks_->mutex);
        record_tasks_->value.push_back(std::move(task));
    }
    add_audio_output(std::move(output));
    return {};
}

Result<void> AudioPipeline::add_text_file_output(const std::filesystem::path& path) {
    std::unique_ptr<TextFileRecordHandler> output = RZ_TRY(TextFileRecordHandler::create(path));
    RZ_TRY(output->initialize());
    std::lock_guard lock(text_outputs_->mutex);
    text_outputs_->value.push_back(std::move(output));
    return {};
}

}  // namespace razuvod::engine
