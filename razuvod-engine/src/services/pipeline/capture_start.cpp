// Starting a capture: the processing chain from the device's raw chunks to the transcriber,
// the recording branch, and the tasks around them.
#include <chrono>
#include <utility>

#include "audio/chain/audio_chain.hpp"
#include "audio/preprocess/echo_cancellation/aec3_render_feeder.hpp"
#include "engine/error_collector.hpp"
#include "error/engine_error.hpp"
#include "log/log.hpp"
#include "runtime/spawn.hpp"
#include "services/pipeline/audio_pipeline.hpp"
#include "services/pipeline/capture_stages.hpp"
#include "services/pipeline/format_adapter.hpp"
#include "services/pipeline/transcript_output_task.hpp"
#include "transcript_data/pipeline/module_path.hpp"

namespace razuvod::engine {
namespace {

using namespace std::chrono_literals;

// Bounds how many commands can wait between the stamping stage, which holds the sender, and the
// inner command loop.
constexpr std::size_t INNER_COMMAND_CAPACITY = 10;
constexpr std::size_t RECORD_COPY_CAPACITY = 1000;
constexpr std::size_t CHAIN_CAPACITY = 200;
// One list of transcript results can wait here while the receiver task is still writing the one
// before it.
constexpr std::size_t TRANSCRIPTION_OUTPUT_CAPACITY = 1;
constexpr std::size_t DEVICE_ERROR_CAPACITY = 10;
constexpr auto PACING_PAUSE = 50ms;
// With no chunk for this long, the stamping stage sets the meter to silence, so a stalled device
// doesn't leave the last level standing.
constexpr auto STAMP_TIMEOUT = 50ms;
// Half a second: the audio a kill can take from a recording is this block, still in hand, and
// the writer's last fragment or page (a second at most).
constexpr auto RECORD_BLOCK = 500ms;
constexpr auto RECORD_IDLE_FLUSH = 2s;

// Logs a failed output and hands it to the engine's collector; the capture goes on without it.
void drop_failed_output(std::string_view what, std::size_t device_id, ErrorStack error) {
    // Logged before the move below, since the collector takes the error over and its text could no
    // longer be read here.
    RZ_ERROR(TRANSCRIBE_PIPELINE_MODULE, "{} of audio pipeline {} failed and was removed: {}", what,
             device_id, error.debug_string());
    RazuvodEngineErrorCollector::static_collect(std::move(error));
}

// Follows one backlog report into its entry of the status.
void spawn_backlog_monitor(DurationReceiver reports, std::size_t index,
                           rt::WatchSender<AudioPipelineStatus> status) {
    (void)rt::spawn("audio backlog monitor",
                    [reports = std::move(reports), index, status = std::move(status)]() mutable {
                        // Runs detached, with its join handle discarded, so it has to end by
                        // itself: a closed report channel returns, while another receive error is
                        // skipped and the wait goes on.
                        for (;;) {
                            auto report = reports.recv();
                            if (!report) {
                                if (report.error().is_closed()) {
                                    return;
                                }
                                continue;
                            }
                            status.modify([&](AudioPipelineStatus& value) {
                                // start_capture sizes the list before it spawns the monitors. The
                                // check keeps a report from writing past the end should the list
                                // be shorter; such a report is dropped.
                                if (index < value.audio_queue_len.size()) {
                                    value.audio_queue_len[index] = *report;
                                }
                            });
                        }
                    });
}

}  // namespace

Result<std::optional<AudioWithGlobalTime>> StampingStage::stamp(AudioSampleUnsized chunk) {
    // Stamping comes first because the echo canceller below needs the chunk's global_end to place
    // it on the session's time line.
    AudioWithGlobalTime stamped = RZ_TRY(stamp_audio(inner, std::move(chunk)));
    // The flag is loaded for each chunk, so switching preprocessing takes effect from the next one
    // without rebuilding the chain. A speaker's chunks are left alone here; start_capture passes
    // them to the render feeder instead.
    if (aec_shared && device_type == AudioDeviceType::Microphone &&
        audio_preprocessing_enabled->load()) {
        RZ_TRY(aec_shared->process_capture_audio_in_place(stamped.sample, stamped.global_end));
    }
    // Sends a copy and keeps the original for the transcription chain. The copy is made after echo
    // removal but ahead of the noise gate, which start_capture chains behind this stage, so
    // recordings hold the ungated audio.
    if (!record_copy.send(stamped)) {
        return fail(EngineError::send("the recording branch has ended"));
    }
    return std::optional<AudioWithGlobalTime>(std::move(stamped));
}

Result<void> StampingStage::set_silent() {
    if (!inner.send(AudioPipelineInnerCommand{AudioPipelineInnerCommand::SetVolume{0.0f}})) {
        return fail(EngineError::send("the inner command loop has ended"));
    }
    return {};
}

AudioChain<AudioWithGlobalTime> chain_stamping(AudioChain<AudioSampleUnsized> chain,
                                               std::shared_ptr<StampingStage> stage,
                                               std::size_t device_id,
                                               std::chrono::nanoseconds timeout) {
    // The three callbacks share one stage, so its senders stay open until the last callback is
    // gone.
    return std::move(chain).map_with_timeout(
        timeout, [stage](AudioSampleUnsized chunk) { return stage->stamp(std::move(chunk)); },
        [stage] { return stage->set_silent(); },
        [stage, device_id]() -> Result<void> {
            // A failed send is not passed on: the input has ended anyway, and a command loop that
            // is already gone needs no silent meter. Only the log line is left out then.
            if (stage->set_silent()) {
                RZ_DEBUG(TRANSCRIBE_PIPELINE_MODULE, "Audio stream lost: {}", device_id);
            }
            return {};
        });
}

Result<void> RecordDelivery::deliver(AudioWithGlobalTimeConverter block) {
    // The iterator moves on only after a successful send; after a failure, erase already returns
    // the next sender. With three channels and the second one ended, the first gets the block, the
    // second is removed, and the third, now at index 1, still gets the same block.
    for (auto sender = senders_.begin(); sender != senders_.end();) {
        if (sender->send(block)) {
            ++sender;
            continue;
        }
        drop_failed_output("A recording output", device_id_,
                           ErrorStack::create(EngineError::send("the recording writer has ended")));
        sender = senders_.erase(sender);
    }
    // Succeeds even when the list has become empty, so the branch keeps taking copies and the
    // stamping stage's send to it doesn't fail for want of a recording output.
    return {};
}

Result<std::vector<PipelineTask>> AudioPipeline::start_capture() {
    // Both refusals come before anything is made. A pipeline captures once: the recording
    // channels and the transcriber's sender belong to the first capture.
    {
        // Only looks at the list; it is taken further down, once the other checks have passed. The
        // lock ends with this block because take_record_senders needs the same list later.
        std::lock_guard lock(record_senders_->mutex);
        if (!record_senders_->value) {
            return fail(EngineError::task_already_started());
        }
    }
    if (!transcript_output_sender_) {
        return fail(EngineError::transcriber_not_started());
    }
    AudioSpec spec;
    AudioDeviceType device_type = AudioDeviceType::Microphone;
    {
        // Format and type are copied out so the slot isn't locked while the chain is built. The
        // slot is locked again at the end to start the device.
        std::lock_guard lock(device_->mutex);
        if (!device_->value) {
            return fail(EngineError::no_device_found());
        }
        spec = device_->value->spec;
        device_type = device_->value->device_type;
    }
    RZ_DEBUG(TRANSCRIBE_PIPELINE_MODULE, "Audio spec format of {} : {}", device_id_,
             to_string(spec));

    rt::Channel<AudioPipelineInnerCommand> inner(INNER_COMMAND_CAPACITY);
    spawn_inner_event_loop(new_inner_state(device_type), std::move(inner.receiver));
    rt::Channel<AudioSampleUnsized> raw(RAW_CHUNK_CAPACITY);
    rt::Channel<AudioWithGlobalTime> record_copy(RECORD_COPY_CAPACITY);
    // Leaves the slot empty, which is what the check at the top recognises as a capture already
    // started.
    std::vector<RecordSender> record_senders =
        take_record_senders().value_or(std::vector<RecordSender>{});

    std::vector<PipelineTask> tasks;
    // The recording branch gathers stamped chunks into blocks of RECORD_BLOCK and hands them to
    // RecordDelivery. The delivery object lives in the accept callback, so the recording channels
    // close when that callback is destroyed, which lets the writers finish.
    AudioChainEnd record_branch =
        AudioChain<AudioWithGlobalTime>(std::move(record_copy.receiver), CHAIN_CAPACITY, *clock_)
            .buffer_duration(spec, std::make_shared<const SharedDuration>(RECORD_BLOCK),
                             RECORD_IDLE_FLUSH, false)
            .map([](std::optional<AudioWithGlobalTimeConverter> block)
                     -> Result<std::optional<AudioWithGlobalTimeConverter>> { return block; })
            .accept([delivery = RecordDelivery(std::move(record_senders), device_id_)](
                        AudioWithGlobalTimeConverter block) mutable {
                return delivery.deliver(std::move(block));
            });
    status_sender_.modify([](AudioPipelineStatus& status) { status.is_capturing = true; });
    for (PipelineTask& task : record_branch.stage_handles) {
        tasks.push_back(std::move(task));
    }
    RZ_DEBUG(TRANSCRIBE_PIPELINE_MODULE, "Audio pipeline record task started: {}", device_id_);

    // This local reference goes when the function returns; from then on the chain's callbacks
    // alone keep the stage and its two senders alive.
    auto stamping = std::make_shared<StampingStage>(StampingStage{
        .inner = std::move(inner.sender),
        .record_copy = std::move(record_copy.sender),
        .aec_shared = aec_shared_,
        .audio_preprocessing_enabled = audio_preprocessing_enabled_,
        .device_type = device_type,
    });
    // Raw chunks go through the pacing buffer before they are stamped, so the time-out measures
    // gaps in the paced stream.
    AudioChain<AudioWithGlobalTime> stamped = chain_stamping(
        AudioChain<AudioSampleUnsized>(std::move(raw.receiver), CHAIN_CAPACITY, *clock_)
            .buffer_sleep(spec, "audio pipeline " + std::to_string(device_id_), PACING_PAUSE),
        stamping, device_id_, STAMP_TIMEOUT);
    if (aec_shared_ && device_type == AudioDeviceType::Speaker) {
        RZ_DEBUG(TRANSCRIBE_PIPELINE_MODULE, "AEC3 render feeder enabled: {}", device_id_);
        stamped =
            Aec3RenderFeeder(*aec_shared_, audio_preprocessing_enabled_).chain(std::move(stamped));
    }
    // Placed after the stamping stage, so the gate shapes what the segmenter hears and not the
    // recording.
    if (device_type == AudioDeviceType::Microphone) {
        stamped = noise_gate_.chain(std::move(stamped));
    }
    std::optional<AudioChain<std::vector<TranscriptAudioGroup>>> segmented;
    {
        // Held while the chain is attached, because chain is called on the segmenter inside the
        // guarded slot. A pipeline built by new_self has an empty slot and is refused here.
        std::lock_guard lock(splitter_->mutex);
        if (!splitter_->value) {
            return fail(EngineError::not_initialized("the pipeline has no speech segmenter"));
        }
        segmented.emplace(splitter_->value->chain(std::move(stamped)));
    }

    const AudioDeviceInfo info = RZ_TRY(get_audio_device_info());
    rt::Channel<std::vector<TranscriptionOutput>> transcription_output(
        TRANSCRIPTION_OUTPUT_CAPACITY);
    // Moves the sender out and leaves the member empty, so the output task becomes its holder and
    // the pipeline keeps no copy.
    TranscriberEventSender transcriber = *std::exchange(transcript_output_sender_, std::nullopt);
    // Copies of a stop_source share one stop state, so a stop requested through the pipeline's
    // token reaches this task too.
    TranscriptOutputTask output{
        .segments = segmented->take_receiver(),
        .transcription_output = std::move(transcription_output.sender),
        .transcriber = std::move(transcriber),
        .text_senders = text_senders_,
        .language = language_,
        .glossary_terms = glossary_terms_,
        .glossary_term_group_ids = glossary_term_group_ids_,
        .glossary_database = glossary_database_sender_,
        .prompt_store = prompt_store_,
        .cancellation_token = cancellation_token_,
        .splitter = splitter_,
        .llm_waiting_count = llm_waiting_count_provider_,
        .device_id = device_id_,
        .device_type = info.device_type,
        .clock = clock_,
    };
    // Added to the segmenter's stages so that the output task's handle stays ahead of the device
    // check in the returned list.
    segmented->stage_handles.push_back(
        rt::spawn("audio pipeline output", [output = std::move(output)]() mutable {
            return run_transcript_output_task(std::move(output));
        }));
    for (PipelineTask& task : segmented->stage_handles) {
        tasks.push_back(std::move(task));
    }

    // Must run before the monitors are spawned, since they ignore an index outside the list. Three
    // receivers give three zero entries, filled by monitors 0 to 2.
    status_sender_.modify(
        [count = segmented->duration_receivers.size()](AudioPipelineStatus& status) {
            status.audio_queue_len.assign(count, std::chrono::nanoseconds{});
        });
    for (std::size_t index = 0; index < segmented->duration_receivers.size(); ++index) {
        spawn_backlog_monitor(std::move(segmented->duration_receivers[index]), index,
                              status_sender_);
    }

    rt::Channel<AudioStreamError> device_errors(DEVICE_ERROR_CAPACITY);
    tasks.push_back(start_device_check(std::move(device_errors.receiver), spec));
    // Awaited with the other tasks, so the last transcript lines reach the text outputs before
    // finalize takes them.
    tasks.push_back(spawn_transcript_receiver(std::move(transcription_output.receiver)));

    // The device starts last, when the tasks that consume its chunks and errors exist. The slot is
    // checked again because it was unlocked in the meantime, and stays locked during the call so
    // that the device can't be exchanged halfway.
    std::lock_guard lock(device_->mutex);
    if (!device_->value || !device_->value->device) {
        return fail(EngineError::no_device_found());
    }
    // The device receives the raw sender itself, so the chain's input ends once the device lets go
    // of it.
    RZ_TRY(device_->value->device->capture(std::move(raw.sender), std::move(device_errors.sender)));
    return tasks;
}

PipelineTask AudioPipeline::spawn_transcript_receiver(
    rt::Receiver<std::vector<TranscriptionOutput>> outputs) {
    // The task captures a shared handle to the outputs and a copy of the id instead of the
    // pipeline, so it doesn't depend on the pipeline object staying in place.
    return rt::spawn(
        "audio pipeline transcript receiver",
        [outputs = std::move(outputs), text_outputs = text_outputs_,
         device_id = device_id_]() mutable -> Result<void> {
            RZ_DEBUG(TRANSCRIBE_PIPELINE_MODULE,
                     "Audio pipeline transcript receiver task started: {}", device_id);
            while (auto received = outputs.recv()) {
                // Locked per list and only after one has arrived, so the outputs are free for
                // others while the task waits.
                std::lock_guard lock(text_outputs->mutex);
                auto& handlers = text_outputs->value;
                for (auto handler = handlers.begin(); handler != handlers.end();) {
                    Result<void> recorded = (*handler)->record(*received);
                    if (recorded) {
                        ++handler;
                        continue;
                    }
                    drop_failed_output("A transcript output", device_id,
                                       std::move(recorded.error()).add_caller());
                    handler = handlers.erase(handler);
                }
            }
            RZ_DEBUG(TRANSCRIBE_PIPELINE_MODULE,
                     "Audio pipeline transcript receiver task finished: {}", device_id);
            return {};
        });
}

}  // namespace razuvod::engine
