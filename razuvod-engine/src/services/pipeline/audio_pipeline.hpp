#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include "audio/data.hpp"
#include "audio/preprocess/adaptive_noise_gate/processor.hpp"
#include "audio/preprocess/echo_cancellation/aec3_shared.hpp"
#include "audio/shared_flag.hpp"
#include "audio_format/sample.hpp"
#include "engine/event_loop/glossary_loop.hpp"
#include "error_stack/result.hpp"
#include "pyannote/speaker_diarization.hpp"
#include "pyannote/split/pyannote_vad.hpp"
#include "record/audio_stream_device.hpp"
#include "runtime/channel.hpp"
#include "runtime/clock.hpp"
#include "runtime/join_handle.hpp"
#include "runtime/watch.hpp"
#include "save/audio/audio_record_handler_type.hpp"
#include "save/audio/record_task.hpp"
#include "save/text/text_record_handler.hpp"
#include "services/event_loop/transcriber_loop.hpp"
#include "services/front/prompt_store.hpp"
#include "services/pipeline/device_check.hpp"
#include "services/pipeline/guarded.hpp"
#include "services/pipeline/inner_command_loop.hpp"
#include "transcript_data/data/transcription_output.hpp"
#include "transcript_data/glossary/glossary_term.hpp"
#include "transcript_data/instance/audio_device_info.hpp"
#include "transcript_data/pipeline/audio_pipeline_status.hpp"
#include "transcript_data/pipeline/captured_audio.hpp"
#include "transcript_data/pipeline/disconnected_callback.hpp"

namespace razuvod::engine {

using SharedSplitter = SharedGuarded<std::optional<PyannoteVAD>>;
using SharedGlossaryTerms = SharedGuarded<std::optional<std::vector<GlossaryTerm>>>;
using TextOutputs = SharedGuarded<std::vector<std::unique_ptr<TextRecordHandler>>>;
using RecordSender = rt::Sender<AudioWithGlobalTimeConverter>;
using PipelineTask = rt::JoinHandle<Result<void>>;
// The number of LLM requests waiting now, asked when the segment length is adapted.
using LlmWaitingCountProvider = std::shared_ptr<const std::function<std::size_t()>>;

// The audio of one input device of a recording (a microphone, the sound output, or a file
// played as a device), from capture to transcript: the device, the speech segmenter, the noise
// gate, the shared echo canceller, the recording and transcript outputs, the live status, the
// cancellation of its transcriptions, and what the transcriber needs from the session.
//
// The recording control builds it and sets it up; its event loop owns it from then on. The
// fields shared with the tasks of a running capture sit behind their own locks (never two held
// at once); the preprocessing switch is an atomic flag read for every chunk.
class AudioPipeline {
  public:
    // The segmenter is built on `model` for audio of `spec` (the device's format).
    static Result<AudioPipeline> new_pyannote_vad(
        std::string name, std::size_t device_id, AudioSpec spec, AudioDevice device,
        pyannote::SharedSegmentationModel model, SharedGlossaryTerms glossary_terms,
        std::optional<GlossaryDatabaseEventSender> glossary_database_sender,
        std::vector<std::int64_t> glossary_term_group_ids,
        const rt::Clock& clock = rt::real_clock());

    // The same pipeline without a segmenter. Never fails. `clock` is the live inputs' time
    // base and must outlive the pipeline and its tasks.
    static Result<AudioPipeline> new_self(
        std::string name, std::size_t device_id, AudioDevice device,
        SharedGlossaryTerms glossary_terms,
        std::optional<GlossaryDatabaseEventSender> glossary_database_sender,
        std::vector<std::int64_t> glossary_term_group_ids,
        const rt::Clock& clock = rt::real_clock());

    // Settings, before or during capture.
    Result<void> set_language(std::string language);
    void set_aec_shared(std::optional<Aec3Shared> aec_shared);
    void set_transcript_output_sender(TranscriberEventSender sender);
    void set_llm_waiting_count_provider(LlmWaitingCountProvider provider);
    void set_disconnected_callback(DisconnectedCallback callback);
    void add_text_sender(TranscriptionOutputSender sender);
    void add_audio_output(AudioRecordHandlerType output);
    // Shares the token's state: cancelling either cancels both.
    std::stop_source pipeline_cancellation_token() const { return cancellation_token_; }

    // The device now in the slot; NoDeviceFound when the slot is empty.
    Result<AudioDeviceInfo> get_audio_device_info() const;

    // Switches the noise gate and the echo canceller for the audio processed from now on. A
    // change resets both (an echo-canceller failure is returned, the flag keeping the new
    // value) and clears the status's noise floor; the same value changes nothing.
    Result<void> set_audio_preprocessing_enabled(bool enabled);

    // Suspends or resumes the device's delivery and sets `is_capturing`; with an empty slot only
    // the status changes. A device error is returned and the status stays as it was.
    Result<void> pause_capture();
    Result<void> restart_capture();

    // Cancels the transcriptions still queued for this pipeline, once its capture has stopped;
    // while a capture runs it only logs a warning. The token is never reset.
    void force_cancel_transcribe();

    // Adds the output the path's extension asks for (case-sensitive): "wav", "ogg" or "m4a"
    // an audio file of `spec` with its writer task running, "txt" a transcript text file; a
    // path without an extension adds nothing. Another extension fails with
    // UnsupportedFileFormat naming the path; an audio output once the capture has taken the
    // recording channels fails with InvalidParameter. A writer that fails to start leaves
    // nothing registered.
    Result<void> setup_record_to_file(const std::filesystem::path& path, const AudioSpec& spec);

    // Starts the capture: the processing chain from the device to the transcriber, the
    // recording branch and the tasks around them, then the device. Returns the handles of the
    // recording branch's stages, the chain's stages with the output task, then the device
    // check. A pipeline captures once: a second start fails with TaskAlreadyStarted, one
    // without the transcriber's sender with TranscriberNotStarted, both before anything is
    // made. A later failure leaves the tasks made to end as their inputs close, the device
    // never started.
    Result<std::vector<PipelineTask>> start_capture();

    // Stops the device (ending the chain as each stage's input ends) and marks the pipeline
    // as not capturing; the pipeline stays usable. Any number of times.
    Result<void> stop_capture();
    // Marks the status as finishing: the pipeline is stopped for good and only works off the
    // audio it holds.
    void mark_finishing();

    // Ends the pipeline for good: stops the capture, waits for every recording writer, then
    // finishes the segmenter, the audio files and the text files. Every output is finished even
    // when another failed; the first failure is returned and the others are collected.
    Result<void> finalize() &&;

    // Spawns the inner command loop of a capture on `state`; it ends by itself once every
    // sender of `commands` is gone.
    static void spawn_inner_event_loop(AudioPipelineInner state, InnerCommandReceiver commands);

    // Spawns the device-check task of a capture.
    static PipelineTask spawn_audio_device_check_task(AudioDeviceCheck check);

    // Capture plumbing, for the capture start and stop.
    //
    // Takes the recording channels out (none is left): the capture start feeds them.
    std::optional<std::vector<RecordSender>> take_record_senders();
    // The inner command loop's state for a capture from a device of `device_type`: a clone of
    // the noise gate unless the device is a speaker, the preprocessing switch, the status.
    AudioPipelineInner new_inner_state(AudioDeviceType device_type) const;
    // Makes the replacement-device channel (one item), keeping its sender, which marks the
    // capture as running, and spawns the device-check task on `device_errors` with the
    // pipeline's device slot and disconnected callback. `capture_spec` is the format the
    // capture's chain is built for.
    PipelineTask start_device_check(rt::Receiver<AudioStreamError> device_errors,
                                    const AudioSpec& capture_spec);
    // Hands a replacement device to the device-check task of the running capture, waiting for
    // room; without a running capture the device is dropped and this succeeds.
    Result<void> assign_new_device(AudioDevice device);
    // Tells the device-check task that no further device will come and drops the sender; a
    // task that has already ended is ignored.
    void end_device_replacement();

    // Read by the capture, the finalization and the event loop.
    const std::string& name() const { return name_; }
    std::size_t device_id() const { return device_id_; }
    rt::WatchReceiver<AudioPipelineStatus> status_receiver() const { return status_receiver_; }
    const AdaptiveNoiseGateProcessor& noise_gate() const { return noise_gate_; }
    std::span<AudioRecordHandlerType> audio_outputs() { return audio_outputs_; }
    // What the capture has taken in so far, shared with whoever reads it after the pipeline.
    std::shared_ptr<const CapturedAudio> captured_audio() const { return captured_; }
    std::size_t text_output_count() const;
    // Takes the recording writer tasks out, in the order they were started.
    std::vector<AudioRecordTask> take_record_tasks();

  private:
    AudioPipeline(std::string name, std::size_t device_id, AudioDevice device,
                  SharedGlossaryTerms glossary_terms,
                  std::optional<GlossaryDatabaseEventSender> glossary_database_sender,
                  std::vector<std::int64_t> glossary_term_group_ids, const rt::Clock& clock,
                  SharedFlag audio_preprocessing_enabled, rt::Watch<AudioPipelineStatus> status);

    Result<void> add_audio_file_output(const std::filesystem::path& path, const AudioSpec& spec,
                                       AudioEncoder encoder);
    Result<void> add_text_file_output(const std::filesystem::path& path);
    // The task that writes every list of outputs into the text outputs, in order; one whose
    // record fails is removed and the others go on.
    PipelineTask spawn_transcript_receiver(rt::Receiver<std::vector<TranscriptionOutput>> outputs);

    std::string name_;
    SharedSplitter splitter_;
    AdaptiveNoiseGateProcessor noise_gate_;
    std::optional<Aec3Shared> aec_shared_;
    SharedFlag audio_preprocessing_enabled_;
    AudioDeviceSlot device_;
    std::vector<AudioRecordHandlerType> audio_outputs_;
    std::shared_ptr<CapturedAudio> captured_ = std::make_shared<CapturedAudio>();
    TextOutputs text_outputs_;
    // Present until the capture start takes the list.
    SharedGuarded<std::optional<std::vector<RecordSender>>> record_senders_;
    SharedGuarded<std::vector<AudioRecordTask>> record_tasks_;
    // Present exactly while a capture runs.
    std::optional<ReplacementDeviceSender> new_device_sender_;
    std::optional<TranscriberEventSender> transcript_output_sender_;
    SharedDisconnectedCallback disconnected_callback_;
    SharedGuarded<std::vector<TranscriptionOutputSender>> text_senders_;
    std::optional<std::string> language_;
    SharedPromptStore prompt_store_;
    rt::WatchSender<AudioPipelineStatus> status_sender_;
    rt::WatchReceiver<AudioPipelineStatus> status_receiver_;
    std::stop_source cancellation_token_;
    SharedGlossaryTerms glossary_terms_;
    std::optional<GlossaryDatabaseEventSender> glossary_database_sender_;
    std::optional<std::vector<std::int64_t>> glossary_term_group_ids_;
    LlmWaitingCountProvider llm_waiting_count_provider_;
    std::size_t device_id_;
    const rt::Clock* clock_;
};

}  // namespace razuvod::engine
