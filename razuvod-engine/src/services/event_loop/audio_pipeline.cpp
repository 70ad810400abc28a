/*
 * Holds the event loop state of one device's audio pipeline: it answers requests by driving the
 * pipeline and stores the transcriptions with the transcript instance. init links the pipeline to
 * a forwarder task over a channel, start_capture puts a supervisor beside each capture task, and
 * the handle overloads serve the requests. Failures in these side tasks come back to the loop as a
 * finish request. finish takes the pipeline and the tasks out of the state and winds them down in
 * a separate task; after that, handlers that need the pipeline to give a Result fail as finalized.
 */
#include "services/event_loop/audio_pipeline.hpp"

#include <fmt/format.h>

#include <chrono>
#include <utility>

#include "engine/error_collector.hpp"
#include "engine/event_loop/loop_requests_definitions.hpp"
#include "engine/notification_center/notification_center.hpp"
#include "error/engine_error.hpp"
#include "error_stack/intake.hpp"
#include "log/log.hpp"
#include "runtime/error_adapters.hpp"
#include "runtime/spawn.hpp"
#include "services/pipeline/device_check.hpp"

namespace razuvod::engine {
namespace {

constexpr std::string_view AUDIO_PIPELINE_LOOP_LOG_TARGET =
    "razuvod_engine::event_loop::transcript_audio_pipeline";

// The forwarder's channel: this many lists wait before the transcriber front waits for room.
constexpr std::size_t OUTPUT_CHANNEL_CAPACITY = 100;

// Keeps the fraction: 1,500,000,000 ns gives 1.5.
double seconds(std::chrono::nanoseconds duration) {
    return std::chrono::duration<double>(duration).count();
}

// The stored form of one transcription: the texts as segments, the embedding, the language.
TranscriptDataV1 transcript_data(TranscriptionOutput output, std::uint32_t device_id) {
    TranscriptDataV1 data;
    data.device_id = device_id;
    data.embedding = std::move(output.embedding);
    data.lang = output.language;
    // Only the embedding has been moved out of output, so its texts are still whole here. The
    // segments keep their order and all get id 0, so the id does not tell them apart.
    for (const TranscriptText& text : output.texts) {
        data.transcript.push_back(SegmentV1{.id = 0,
                                            .text = text.text,
                                            .start = seconds(text.start),
                                            .end = seconds(text.end),
                                            .global_start = seconds(text.global_start),
                                            .global_end = seconds(text.global_end)});
    }
    return data;
}

// Asks the loop to finish from one of its side tasks, without waiting on the caller's task: the
// loop may be busy finishing and waiting for that very task.
void spawn_finish(std::optional<TranscriptAudioPipelineEventSender> sender,
                  std::string_view missing_sender_log) {
    (void)rt::spawn("audio pipeline finish", [sender = std::move(sender), missing_sender_log] {
        // Checked inside the task, so callers can pass an empty sender; all that happens then is a
        // log line.
        if (!sender) {
            RZ_ERROR(AUDIO_PIPELINE_LOOP_LOG_TARGET, "{}", missing_sender_log);
            return;
        }
        (void)finish(*sender);
    });
}

// Hands an error no caller receives to the collector and asks the loop to finish.
void report_and_finish(ErrorStack error, const TranscriptAudioPipelineEventSender& sender) {
    RazuvodEngineErrorCollector::static_collect(std::move(error));
    (void)finish(sender);
}

// Watches one task of the running capture: a failure ends the loop, a cancelled transcription
// quietly.
rt::JoinHandle<void> spawn_supervisor(PipelineTask task,
                                      std::optional<TranscriptAudioPipelineEventSender> sender) {
    // The returned handle stands for the supervisor: once it can be joined, the watched task has
    // ended and its outcome has been handled.
    return rt::spawn("audio pipeline supervisor", [task = std::move(task),
                                                   sender = std::move(sender)]() mutable {
        // The outcome has two layers: the outer one fails when the task itself broke off, the
        // inner one is the Result it returned. Only success in both leaves the loop running
        // without further action.
        auto joined = task.join();
        if (joined && *joined) {
            return;
        }
        // A cancelled transcription is neither logged nor collected, but the loop is still asked
        // to finish. The log text can be empty because the sender has just been checked.
        if (joined && root_is(joined->error(), EngineError::Kind::TranscriptionCancelled)) {
            if (sender) {
                spawn_finish(std::move(sender), {});
            }
            return;
        }
        const bool task_failed = !joined;
        ErrorStack error =
            task_failed ? to_error_stack(std::move(joined).error()) : std::move(joined->error());

        // These are string literals, so the view stays valid in the task that spawn_finish starts,
        // even after this one has ended.
        const std::string_view missing_sender_log =
            task_failed ? "self_event_sender was None when trying to finish transcript audio "
                          "pipeline task"
                        : "self_event_sender was None when trying to finish after error in "
                          "transcript audio pipeline task";
        // Logged first, as the error may be moved into the collector below. An error the user has
        // already seen is thus still in the log.
        RZ_ERROR(AUDIO_PIPELINE_LOOP_LOG_TARGET, "Error in transcript audio pipeline task: {}",
                 error.debug_string());
        // A device's backend error was shown when it happened.
        if (!shown_when_it_happened(error)) {
            RazuvodEngineErrorCollector::static_collect(std::move(error));
        }
        spawn_finish(std::move(sender), missing_sender_log);
    });
}

}  // namespace

// The status receiver, the token and the device id are taken while the pipeline is still inside
// args; pipeline_ is filled last, in the body. This lets the state answer GetStatusWatch and
// signal the token even after pipeline_ has been given away.
TranscriptAudioPipelineEventLoopState::TranscriptAudioPipelineEventLoopState(
    TranscriptInstanceEventSender instance_sender, TranscriptAudioPipelineArgs args,
    TaskAssigner instance_task_assigner)
    : instance_sender_(std::move(instance_sender)),
      status_receiver_(args.pipeline.status_receiver()),
      transcriber_task_assigner_(std::move(args.transcriber_task_assigner)),
      instance_task_assigner_(std::move(instance_task_assigner)),
      name_(fmt::format("TranscriptAudioPipeline device {}", args.device_id)),
      cancellation_token_(args.pipeline.pipeline_cancellation_token()),
      device_id_(args.device_id) {
    pipeline_.emplace(std::move(args.pipeline));
}

Result<TranscriptAudioPipelineEventLoopState> TranscriptAudioPipelineEventLoopState::create(
    TranscriptInstanceEventSender instance_sender, TranscriptAudioPipelineArgs args,
    Location where) {
    // The lease comes first because it can fail, in which case no state is made, and because
    // instance_sender is moved from in the return below.
    TaskAssigner lease =
        RZ_TRY_AT(where, get_instance_task_assigner(instance_sender, "TranscriptAudioPipeline"));
    return TranscriptAudioPipelineEventLoopState(std::move(instance_sender), std::move(args),
                                                 std::move(lease));
}

Result<void> TranscriptAudioPipelineEventLoopState::init(
    const TranscriptAudioPipelineEventSender& sender) {
    rt::Channel<std::vector<TranscriptionOutput>> outputs(OUTPUT_CHANNEL_CAPACITY);
    // start_capture copies this into the supervisors. If it were still empty then, a failing
    // capture task could not ask the loop to finish, so init has to come before the first Start.
    self_event_sender_ = sender;

    // Runs as a task of its own, so init does not wait for the instance's answer. A failed
    // registration ends the loop later instead of failing init.
    registration_ =
        rt::spawn("audio pipeline registration", [instance = instance_sender_, own = sender] {
            Result<void> registered = add_audio_pipeline_sender(instance, own);
            if (!registered) {
                report_and_finish(std::move(registered.error()).add_caller(), own);
            }
        });
    // Stores the outputs one after another in the order received. It ends when the channel is
    // closed and drained, or at the first failed insert.
    forwarder_ = rt::spawn("audio pipeline forwarder", [instance = instance_sender_, own = sender,
                                                        receiver = std::move(outputs.receiver),
                                                        device_id = device_id_]() mutable {
        while (auto received = receiver.recv()) {
            for (TranscriptionOutput& output : *received) {
                // A transcription without texts leaves no row, even if it carries an embedding or
                // a language.
                if (output.texts.empty()) {
                    continue;
                }
                auto inserted = insert(instance, transcript_data(std::move(output), device_id));
                if (!inserted) {
                    // The rest of this list and whatever is still queued are not stored after a
                    // failure.
                    report_and_finish(std::move(inserted.error()).add_caller(), own);
                    return;
                }
            }
        }
    });
    // On this path outputs.sender is destroyed as init returns, which closes the channel and lets
    // the forwarder end.
    if (!pipeline_) {
        return fail(EngineError::transcript_audio_pipeline_finalized());
    }
    // The only sender moves into the pipeline. A copy kept in this state could hold the channel
    // open and leave the forwarder waiting, and with it the task in finish that joins it.
    pipeline_->add_text_sender(std::move(outputs.sender));
    return {};
}

bool TranscriptAudioPipelineEventLoopState::accept(
    TranscriptAudioPipelineEvent event,
    rt::MailboxReceiver<TranscriptAudioPipelineEvent>& /*receiver*/, TaskAssignerCounter& counter) {
    // Picks the handle overload by the request's type. A handler ends the loop by setting end_loop
    // in the context it is given.
    return serve_request(std::move(event), counter, [this](auto request, LoopRequestContext& loop) {
        return handle(std::move(request), loop);
    });
}

Result<void> TranscriptAudioPipelineEventLoopState::start_capture(Location where) {
    if (!pipeline_) {
        return fail(EngineError::transcript_audio_pipeline_finalized(), where);
    }
    // If the capture cannot start, the error goes to the caller and no supervisor is created.
    std::vector<PipelineTask> tasks = RZ_TRY_AT(where, pipeline_->start_capture());
    for (PipelineTask& task : tasks) {
        // Handles are appended, so supervisors from an earlier Start stay in the list for finish
        // to join.
        task_handles_.push_back(spawn_supervisor(std::move(task), self_event_sender_));
    }
    return {};
}

Result<void> TranscriptAudioPipelineEventLoopState::stop_capture(Location where) {
    if (!pipeline_) {
        return fail(EngineError::transcript_audio_pipeline_finalized(), where);
    }
    return add_caller(pipeline_->stop_capture(), where);
}

Result<void> TranscriptAudioPipelineEventLoopState::resume_capture(Location where) {
    if (!pipeline_) {
        return fail(EngineError::transcript_audio_pipeline_finalized(), where);
    }
    return add_caller(pipeline_->restart_capture(), where);
}

Result<void> TranscriptAudioPipelineEventLoopState::set_audio_preprocessing_enabled(
    bool enabled, Location where) {
    if (!pipeline_) {
        return fail(EngineError::transcript_audio_pipeline_finalized(), where);
    }
    return add_caller(pipeline_->set_audio_preprocessing_enabled(enabled), where);
}

Result<void> TranscriptAudioPipelineEventLoopState::handle(TranscriptAudioPipelineEvent::Start,
                                                           LoopRequestContext&) {
    RZ_DEBUG(AUDIO_PIPELINE_LOOP_LOG_TARGET, "Start transcript audio pipeline event: {}",
             device_id_);
    return start_capture();
}

Result<void> TranscriptAudioPipelineEventLoopState::handle(TranscriptAudioPipelineEvent::Finish,
                                                           LoopRequestContext& loop) {
    RZ_DEBUG(AUDIO_PIPELINE_LOOP_LOG_TARGET, "Finishing transcript audio pipeline event: {}",
             device_id_);
    // Marked before the answer, so that whoever reads the status after the stop sees it.
    if (pipeline_) {
        pipeline_->mark_finishing();
    }
    // The result is held back because end_loop must be set even when stopping fails; the requester
    // then gets the failure as its answer while the loop still ends.
    Result<void> stopped = stop_capture();
    RZ_DEBUG(AUDIO_PIPELINE_LOOP_LOG_TARGET, "Finished transcript audio pipeline event: {}",
             device_id_);
    loop.end_loop = true;
    return stopped;
}

Result<void> TranscriptAudioPipelineEventLoopState::handle(TranscriptAudioPipelineEvent::Pause,
                                                           LoopRequestContext&) {
    if (!pipeline_) {
        return fail(EngineError::transcript_audio_pipeline_finalized());
    }
    return add_caller(pipeline_->pause_capture());
}

Result<void> TranscriptAudioPipelineEventLoopState::handle(TranscriptAudioPipelineEvent::Resume,
                                                           LoopRequestContext&) {
    return resume_capture();
}

Result<void> TranscriptAudioPipelineEventLoopState::handle(
    TranscriptAudioPipelineEvent::AssignNewDevice request, LoopRequestContext&) {
    if (!pipeline_) {
        return fail(EngineError::transcript_audio_pipeline_finalized());
    }
    return add_caller(pipeline_->assign_new_device(std::move(request.device)));
}

Result<rt::WatchReceiver<AudioPipelineStatus>> TranscriptAudioPipelineEventLoopState::handle(
    TranscriptAudioPipelineEvent::GetStatusWatch, LoopRequestContext&) {
    return status_receiver_;
}

Result<void> TranscriptAudioPipelineEventLoopState::handle(
    TranscriptAudioPipelineEvent::SetDisconnectedCallback request, LoopRequestContext&) {
    if (!pipeline_) {
        return fail(EngineError::transcript_audio_pipeline_finalized());
    }
    pipeline_->set_disconnected_callback(std::move(request.callback));
    return {};
}

void TranscriptAudioPipelineEventLoopState::handle(
    TranscriptAudioPipelineEvent::ForceCancelTranscribe, LoopRequestContext& loop) {
    // A pipeline that is already gone is no error here: the loop ends either way.
    if (pipeline_) {
        pipeline_->force_cancel_transcribe();
    }
    loop.end_loop = true;
}

Result<void> TranscriptAudioPipelineEventLoopState::handle(
    TranscriptAudioPipelineEvent::SetAudioPreprocessingEnabled request, LoopRequestContext&) {
    return set_audio_preprocessing_enabled(request.enabled);
}

void TranscriptAudioPipelineEventLoopState::on_force_cancel_event(
    TranscriptAudioPipelineEvent& event) {
    // Works on the token taken in the constructor, not on the pipeline, and leaves the event
    // unchanged, so the ForceCancelTranscribe handler can still serve it and end the loop.
    if (std::holds_alternative<TranscriptAudioPipelineEvent::ForceCancelTranscribe>(
            event.request)) {
        cancellation_token_.request_stop();
    }
}

rt::JoinHandle<void> TranscriptAudioPipelineEventLoopState::finish() {
    if (pipeline_) {
        pipeline_->mark_finishing();
        // Needed besides the call in the Finish handler, because the ForceCancelTranscribe handler
        // ends the loop without calling stop_capture. A failure goes to the collector, as the
        // returned handle has no place for it.
        if (Result<void> stopped = stop_capture(); !stopped) {
            RazuvodEngineErrorCollector::static_collect(std::move(stopped.error()));
        }
    }
    // std::exchange leaves the members really empty. A plain move out of an optional would leave
    // it engaged with a moved-from value, and checks such as !pipeline_ would no longer catch a
    // finalized state. The lambda now owns everything it winds down and does not refer to this
    // object.
    return rt::spawn(
        "audio pipeline finishing",
        [pipeline = std::exchange(pipeline_, std::nullopt),
         tasks = std::exchange(task_handles_, {}),
         sender = std::exchange(self_event_sender_, std::nullopt),
         registration = std::exchange(registration_, std::nullopt),
         forwarder = std::exchange(forwarder_, std::nullopt)]() mutable {
            std::optional<ErrorStack> first_failure;
            // A supervisor ends only after its capture task, so none of those tasks is still
            // running when the pipeline is finalized. All handles are joined even after a failure,
            // but only the first failure is collected.
            for (rt::JoinHandle<void>& task : tasks) {
                auto joined = task.join();
                if (!joined && !first_failure) {
                    first_failure = to_error_stack(std::move(joined).error());
                }
            }
            if (first_failure) {
                RazuvodEngineErrorCollector::static_collect(std::move(*first_failure));
            }
            if (pipeline) {
                // A failure here does not stop the wind-down: the forwarder must still be joined
                // and the end announced.
                if (Result<void> finalized = std::move(*pipeline).finalize(); !finalized) {
                    RazuvodEngineErrorCollector::static_collect(
                        std::move(finalized.error()).add_caller());
                }
                // Must come before the joins below. If the pipeline lived until the end of the
                // lambda, its sender would keep the forwarder waiting in recv.
                pipeline.reset();
            }
            // With the pipeline gone, every sender of the forwarder's channel is gone too: the
            // forwarder stores what is left and ends, so the announcement follows the last row.
            for (auto* side_task : {&forwarder, &registration}) {
                // Both handles are empty if init was not run.
                if (*side_task) {
                    (void)(*side_task)->join();
                }
            }
            // The notification needs the sender's key, so without a sender only the log line
            // remains.
            if (!sender) {
                RZ_ERROR(AUDIO_PIPELINE_LOOP_LOG_TARGET,
                         "self_event_sender was None when trying to notify AudioPipelineFinished");
                return;
            }
            NotificationCenter::spawn_notify(
                NotificationType::AudioPipelineFinished{sender->data().key});
        });
}

RZ_LOOP_CALLER_DEFINITIONS(RZ_TRANSCRIPT_AUDIO_PIPELINE_REQUESTS,
                           TranscriptAudioPipelineEventSender)

Result<void> finish(const TranscriptAudioPipelineEventSender& sender, Location where) {
    // A closed sender means the loop has already ended, so asking again counts as success.
    if (sender.is_closed()) {
        return {};
    }
    Result<void> finished = request_finish(sender, where);
    // The loop can end between the check above and the request. NotAvailable is therefore forgiven
    // only if the sender has closed by now; with an open sender it is passed on, like any other
    // error.
    if (!finished && sender.is_closed() &&
        root_is(finished.error(), EngineError::Kind::NotAvailable)) {
        return {};
    }
    return finished;
}

Result<void> finish_until_gone(const TranscriptAudioPipelineEventSender& sender, Location where) {
    if (is_finished(sender)) {
        return {};
    }
    Result<void> finished = finish(sender, where);
    // The loop went away before it replied. finish passes this on as an error; here it counts as
    // done, since the caller only needs the loop to be gone. Other errors are still returned.
    if (!finished && finished.error().error().is<rt::ReplyChannelClosed>()) {
        return {};
    }
    return finished;
}

}  // namespace razuvod::engine
