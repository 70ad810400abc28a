// Ending a capture: stopping the device, then finishing the pipeline for good.
#include <optional>
#include <utility>

#include "engine/error_collector.hpp"
#include "error_stack/intake.hpp"
#include "log/log.hpp"
#include "runtime/error_adapters.hpp"
#include "save/audio/finalize_all.hpp"
#include "services/pipeline/audio_pipeline.hpp"
#include "transcript_data/pipeline/module_path.hpp"

namespace razuvod::engine {
namespace {

// Keeps the first failure of a run of steps that all run; later ones go to the collector.
class FirstFailure {
  public:
    void add(Result<void> step, Location where = std::source_location::current()) {
        if (step) {
            return;
        }
        ErrorStack error = std::move(step.error()).add_caller(where);
        if (first_) {
            RazuvodEngineErrorCollector::static_collect(std::move(error));
        } else {
            first_ = std::move(error);
        }
    }

    Result<void> result() && {
        if (first_) {
            return std::unexpected(std::move(*first_));
        }
        return {};
    }

  private:
    std::optional<ErrorStack> first_;
};

}  // namespace

Result<void> AudioPipeline::stop_capture() {
    end_device_replacement();
    {
        std::lock_guard lock(device_->mutex);
        if (device_->value && device_->value->device) {
            RZ_TRY(device_->value->device->stop_capture());
        }
    }
    status_sender_.modify([](AudioPipelineStatus& status) { status.is_capturing = false; });
    RZ_DEBUG(TRANSCRIBE_PIPELINE_MODULE, "Audio pipeline stopped: {}", device_id_);
    return {};
}

void AudioPipeline::mark_finishing() {
    status_sender_.modify([](AudioPipelineStatus& status) { status.is_finishing = true; });
}

Result<void> AudioPipeline::finalize() && {
    RZ_TRY(stop_capture());
    // A capture that never started still holds the recording channels: closing them ends the
    // writers. A started one's record branch closes them when its input ends.
    { [[maybe_unused]] auto senders = take_record_senders(); }

    // Every output is finished even after another has failed, so no file is left without its
    // header or its last lines.
    FirstFailure failures;
    for (AudioRecordTask& task : take_record_tasks()) {
        auto joined = task.join();
        if (!joined) {
            failures.add(std::unexpected(to_error_stack(std::move(joined).error())));
        } else {
            failures.add(std::move(*joined));
        }
    }
    std::optional<PyannoteVAD> splitter;
    {
        std::lock_guard lock(splitter_->mutex);
        splitter = std::exchange(splitter_->value, std::nullopt);
    }
    if (splitter) {
        failures.add(std::move(*splitter).finalize());
    }
    for (ErrorStack& failure : finalize_all(audio_outputs_)) {
        failures.add(std::unexpected(std::move(failure)));
    }
    audio_outputs_.clear();
    std::vector<std::unique_ptr<TextRecordHandler>> text_outputs;
    {
        std::lock_guard lock(text_outputs_->mutex);
        text_outputs = std::exchange(text_outputs_->value, {});
    }
    for (std::unique_ptr<TextRecordHandler>& output : text_outputs) {
        failures.add(output->finalize());
        output.reset();
    }
    return std::move(failures).result();
}

}  // namespace razuvod::engine
