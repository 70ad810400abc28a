/*
 * Holds the state of one audio pipeline: its device, noise gate, outputs, senders and published
 * status. A factory builds it, setters and add methods wire it up, and the take methods hand its
 * senders and tasks over to the caller. Slots that others may use at the same time sit behind a
 * mutex in shared objects. Starting the device check opens a channel for replacement devices, and
 * the presence of that channel's sender marks a running capture until end_device_replacement
 * removes it.
 */
#include "services/pipeline/audio_pipeline.hpp"

#include <utility>

#include "error/engine_error.hpp"
#include "log/log.hpp"
#include "transcript_data/pipeline/module_path.hpp"

namespace razuvod::engine {
namespace {

// Every pipeline's microphone noise gate uses these values.
constexpr AdaptiveNoiseGateConfig NOISE_GATE_CONFIG{
    .frame_ms = 20,
    .hop_ms = 10,
    .onset_db = 8.0f,
    .offset_db = 4.0f,
    .hangover_ms = 300,
    .min_speech_ms = 60,
    .min_silence_ms = 120,
    .floor_rise_ms = 3000,
    .floor_fall_ms = 5000,
    .fast_ema_ms = 150,
    .slow_ema_ms = 1000,
    .mod_ema_ms = 400,
    .stationary_low_db = 0.15f,
    .stationary_high_db = 3.0f,
    .stationary_weight = 0.3f,
    .snr_margin_db = 3.0f,
    .mod_onset_db = 0.3f,
    .mod_offset_db = 0.1f,
    .max_rise_db_per_s = 3.0f,
    .max_fall_db_per_s = 0.1f,
    .crest_threshold_db = 18.0f,
    .closed_gain = 0.0f,
    .min_floor_power = 1e-8f,
    .bootstrap_ms = 1200,
    .bootstrap_ema_ms = 200,
};

}  // namespace

// The gate receives a copy of the shared flag before the flag is moved into its own member.
// Members are initialised in declaration order, so noise_gate_ must stay declared ahead of
// audio_preprocessing_enabled_, or the gate would get an empty pointer. The record senders start
// as a present but empty list, which differs from the nullopt left once they are taken. The clock
// is kept by address and must outlive the pipeline.
AudioPipeline::AudioPipeline(std::string name, std::size_t device_id, AudioDevice device,
                             SharedGlossaryTerms glossary_terms,
                             std::optional<GlossaryDatabaseEventSender> glossary_database_sender,
                             std::vector<std::int64_t> glossary_term_group_ids,
                             const rt::Clock& clock, SharedFlag audio_preprocessing_enabled,
                             rt::Watch<AudioPipelineStatus> status)
    : name_(std::move(name)),
      splitter_(make_guarded<std::optional<PyannoteVAD>>()),
      noise_gate_(AdaptiveNoiseGateProcessor::new_with_enabled(NOISE_GATE_CONFIG,
                                                               audio_preprocessing_enabled)),
      audio_preprocessing_enabled_(std::move(audio_preprocessing_enabled)),
      device_(make_guarded<std::optional<AudioDevice>>(std::move(device))),
      text_outputs_(make_guarded<std::vector<std::unique_ptr<TextRecordHandler>>>()),
      record_senders_(
          make_guarded<std::optional<std::vector<RecordSender>>>(std::vector<RecordSender>{})),
      record_tasks_(make_guarded<std::vector<AudioRecordTask>>()),
      disconnected_callback_(std::make_shared<DisconnectedCallbackSlot>()),
      text_senders_(make_guarded<std::vector<TranscriptionOutputSender>>()),
      prompt_store_(make_shared_prompt_store()),
      status_sender_(std::move(status.sender)),
      status_receiver_(std::move(status.receiver)),
      glossary_terms_(std::move(glossary_terms)),
      glossary_database_sender_(std::move(glossary_database_sender)),
      glossary_term_group_ids_(std::move(glossary_term_group_ids)),
      device_id_(device_id),
      clock_(&clock) {}

Result<AudioPipeline> AudioPipeline::new_pyannote_vad(
    std::string name, std::size_t device_id, AudioSpec spec, AudioDevice device,
    pyannote::SharedSegmentationModel model, SharedGlossaryTerms glossary_terms,
    std::optional<GlossaryDatabaseEventSender> glossary_database_sender,
    std::vector<std::int64_t> glossary_term_group_ids, const rt::Clock& clock) {
    // The splitter is created first because it can fail; no pipeline is built in that case.
    PyannoteVAD splitter = RZ_TRY(PyannoteVAD::create(std::move(model), spec));
    AudioPipeline pipeline = RZ_TRY(
        new_self(std::move(name), device_id, std::move(device), std::move(glossary_terms),
                 std::move(glossary_database_sender), std::move(glossary_term_group_ids), clock));
    // Swaps in a whole new slot without locking the old one, which works because the pipeline has
    // not been handed to anyone yet.
    pipeline.splitter_ = make_guarded<std::optional<PyannoteVAD>>(std::move(splitter));
    return pipeline;
}

Result<AudioPipeline> AudioPipeline::new_self(
    std::string name, std::size_t device_id, AudioDevice device, SharedGlossaryTerms glossary_terms,
    std::optional<GlossaryDatabaseEventSender> glossary_database_sender,
    std::vector<std::int64_t> glossary_term_group_ids, const rt::Clock& clock) {
    // Built before the return statement, which moves the name away.
    rt::Watch<AudioPipelineStatus> status(AudioPipelineStatus::initial(name, device_id));
    // Preprocessing starts enabled. The flag is created here for each pipeline, so switching one
    // pipeline leaves others alone.
    return AudioPipeline(std::move(name), device_id, std::move(device), std::move(glossary_terms),
                         std::move(glossary_database_sender), std::move(glossary_term_group_ids),
                         clock, std::make_shared<std::atomic<bool>>(true), std::move(status));
}

Result<void> AudioPipeline::set_language(std::string language) {
    language_ = std::move(language);
    return {};
}

void AudioPipeline::set_aec_shared(std::optional<Aec3Shared> aec_shared) {
    aec_shared_ = std::move(aec_shared);
}

void AudioPipeline::set_transcript_output_sender(TranscriberEventSender sender) {
    transcript_output_sender_ = std::move(sender);
}

void AudioPipeline::set_llm_waiting_count_provider(LlmWaitingCountProvider provider) {
    llm_waiting_count_provider_ = std::move(provider);
}

void AudioPipeline::set_disconnected_callback(DisconnectedCallback callback) {
    // Sets the content of the shared slot and does not replace the slot. The device check task
    // holds the same slot, so a callback set after its start still lands where the task can find
    // it.
    disconnected_callback_->set(std::move(callback));
}

void AudioPipeline::add_text_sender(TranscriptionOutputSender sender) {
    std::lock_guard lock(text_senders_->mutex);
    text_senders_->value.push_back(std::move(sender));
}

void AudioPipeline::add_audio_output(AudioRecordHandlerType output) {
    audio_outputs_.push_back(std::move(output));
}

// Copies the fields out under the lock, so the result stays valid when the device is replaced
// later. An empty slot is an error here, whereas pausing and restarting accept it.
Result<AudioDeviceInfo> AudioPipeline::get_audio_device_info() const {
    std::lock_guard lock(device_->mutex);
    if (!device_->value) {
        return fail(EngineError::no_device_found());
    }
    const AudioDevice& device = *device_->value;
    return AudioDeviceInfo{
        .name = device.name, .is_default = device.is_default, .device_type = device.device_type};
}

Result<void> AudioPipeline::set_audio_preprocessing_enabled(bool enabled) {
    // The exchange stores the new value and yields the old one in a single atomic step. Setting
    // true while already true returns here and keeps the adapted state; going from true to false
    // continues with the resets.
    if (audio_preprocessing_enabled_->exchange(enabled) == enabled) {
        return {};
    }
    noise_gate_.reset();
    if (aec_shared_) {
        RZ_TRY(aec_shared_->reset());
    }
    // The published noise floor belongs to the state just reset, so it is cleared to keep
    // observers from reading an outdated level.
    status_sender_.modify([](AudioPipelineStatus& status) {
        status.noise_floor_db.reset();
        status.noise_floor_pos.reset();
    });
    return {};
}

namespace {

// Calls `operation` on the device's stream under the slot's lock; an empty slot or a device
// without a stream succeeds.
template <class Operation>
Result<void> on_device_stream(Guarded<std::optional<AudioDevice>>& slot, Operation operation) {
    // Held for the whole operation, so the device cannot be swapped out while its stream is being
    // used. The operation must therefore not lock the same slot.
    std::lock_guard lock(slot.mutex);
    // Covers a slot that is empty as well as a device without a stream. Pausing then still
    // succeeds and marks the status as not capturing.
    if (!slot.value || !slot.value->device) {
        return {};
    }
    return operation(*slot.value->device);
}

}  // namespace

// The status changes only after the stream has accepted the call; a failure returns first and
// leaves is_capturing as it was.
Result<void> AudioPipeline::pause_capture() {
    RZ_TRY(on_device_stream(*device_,
                            [](AudioStreamDevice& stream) { return stream.pause_capture(); }));
    status_sender_.modify([](AudioPipelineStatus& status) { status.is_capturing = false; });
    return {};
}

Result<void> AudioPipeline::restart_capture() {
    RZ_TRY(on_device_stream(*device_,
                            [](AudioStreamDevice& stream) { return stream.restart_capture(); }));
    status_sender_.modify([](AudioPipelineStatus& status) { status.is_capturing = true; });
    return {};
}

void AudioPipeline::force_cancel_transcribe() {
    // The sender exists from start_device_check until end_device_replacement, so it serves as the
    // sign of a running capture. Cancelling takes effect only after the replacement channel has
    // been ended.
    if (new_device_sender_) {
        RZ_WARN(TRANSCRIBE_PIPELINE_MODULE,
                "force_cancel_transcribe called while capturing. This will do nothing.");
        return;
    }
    RZ_TRACE(TRANSCRIBE_PIPELINE_MODULE, "force_cancel_transcribe called");
    cancellation_token_.request_stop();
}

std::optional<std::vector<RecordSender>> AudioPipeline::take_record_senders() {
    std::lock_guard lock(record_senders_->mutex);
    // Leaves nullopt behind, so a second call can be told apart from a pipeline that simply has no
    // senders.
    return std::exchange(record_senders_->value, std::nullopt);
}

// Gives the capture its own copy of the gate, except for speaker devices, which get none. The
// preprocessing flag is passed on as a shared object, so switching it reaches a state that was
// created earlier.
AudioPipelineInner AudioPipeline::new_inner_state(AudioDeviceType device_type) const {
    std::optional<AdaptiveNoiseGateProcessor> gate;
    if (device_type != AudioDeviceType::Speaker) {
        gate = noise_gate_;
    }
    return AudioPipelineInner(std::move(gate), audio_preprocessing_enabled_, status_sender_,
                              captured_, device_type, *clock_);
}

PipelineTask AudioPipeline::start_device_check(rt::Receiver<AudioStreamError> device_errors,
                                               const AudioSpec& capture_spec) {
    // Room for one message: a device is a replacement, nullopt says that none will come. The
    // pipeline keeps the sending end and the task gets the receiving end, along with the shared
    // device and callback slots.
    rt::Channel<std::optional<AudioDevice>> replacements(1);
    new_device_sender_ = std::move(replacements.sender);
    return spawn_audio_device_check_task(
        AudioDeviceCheck{.device_id = device_id_,
                         .device_errors = std::move(device_errors),
                         .device = device_,
                         .callback = disconnected_callback_,
                         .new_devices = std::move(replacements.receiver),
                         .capture_spec = capture_spec});
}

Result<void> AudioPipeline::assign_new_device(AudioDevice device) {
    // Without a running device check nobody would receive the device, so it is dropped and the
    // call succeeds. Once a check has started, a closed channel is reported as an error.
    if (!new_device_sender_) {
        return {};
    }
    if (!new_device_sender_->send(std::optional<AudioDevice>(std::move(device)))) {
        return fail(EngineError::send("Failed to send new device: channel closed"));
    }
    return {};
}

void AudioPipeline::end_device_replacement() {
    // Moving the sender out first clears the member whatever becomes of the message, so later
    // calls to assign_new_device do nothing and force_cancel_transcribe may cancel.
    std::optional<ReplacementDeviceSender> sender = std::exchange(new_device_sender_, std::nullopt);
    // Never waits: a full channel holds a replacement the task is not waiting for, and a
    // capture that is stopping needs none (waiting for room could wait for ever).
    if (sender) {
        (void)sender->try_send(std::nullopt);
    }
}

std::size_t AudioPipeline::text_output_count() const {
    std::lock_guard lock(text_outputs_->mutex);
    return text_outputs_->value.size();
}

std::vector<AudioRecordTask> AudioPipeline::take_record_tasks() {
    std::lock_guard lock(record_tasks_->mutex);
    // Leaves an empty list, so a second call returns no tasks. The lock covers only the exchange,
    // and the caller can wait for the tasks without holding it.
    return std::exchange(record_tasks_->value, {});
}

}  // namespace razuvod::engine
