#pragma once

#include <cstdint>
#include <optional>
#include <source_location>
#include <stop_token>
#include <string>
#include <vector>

#include "engine/event_loop/audio_pipeline_event.hpp"
#include "engine/event_loop/event_sender.hpp"
#include "engine/event_loop/task_assigner.hpp"
#include "engine/event_loop/transcript_instance.hpp"
#include "error_stack/result.hpp"
#include "runtime/join_handle.hpp"
#include "runtime/mailbox.hpp"
#include "runtime/watch.hpp"
#include "services/pipeline/audio_pipeline.hpp"

namespace razuvod::engine {

// What the recording set-up hands to an audio-pipeline loop: the built pipeline, the lease on
// the transcriber loop taken for it, and the index of its device in the recording.
struct TranscriptAudioPipelineArgs {
    AudioPipeline pipeline;
    std::optional<TaskAssigner> transcriber_task_assigner;
    std::uint32_t device_id = 0;
};

// The state of the loop that owns one audio pipeline. It starts, pauses and stops capture on
// request, stores every transcription the pipeline produces through the session's instance
// loop, and finishes the pipeline when asked to or when one of its tasks fails. It keeps a
// sender of its own loop, so only Finish and ForceCancelTranscribe end it.
class TranscriptAudioPipelineEventLoopState {
  public:
    // Takes a lease named "TranscriptAudioPipeline" on the instance loop.
    static Result<TranscriptAudioPipelineEventLoopState> create(
        TranscriptInstanceEventSender instance_sender, TranscriptAudioPipelineArgs args,
        Location where = std::source_location::current());

    // The loop's name in its log lines: "TranscriptAudioPipeline device {}".
    const std::string& name() const { return name_; }
    // What the pipeline's capture takes in, for the loop's senders to carry.
    std::shared_ptr<const CapturedAudio> captured_audio() const {
        return pipeline_ ? pipeline_->captured_audio() : nullptr;
    }
    // The pipeline's status, for the loop's senders to carry: it stays readable while the loop
    // finishes and takes no more requests.
    const rt::WatchReceiver<AudioPipelineStatus>& status_receiver() const {
        return status_receiver_;
    }

    // Keeps the own sender, starts the registration with the instance loop and the output
    // forwarder, and registers the forwarder's channel with the pipeline.
    Result<void> init(const TranscriptAudioPipelineEventSender& sender);
    bool accept(TranscriptAudioPipelineEvent event,
                rt::MailboxReceiver<TranscriptAudioPipelineEvent>& receiver,
                TaskAssignerCounter& counter);
    // Leases never end this loop.
    bool on_task_assigner_counter_changed(TaskAssignerCounter& /*counter*/) { return false; }
    // Stops the capture, then spawns the task that waits for the pipeline's tasks, finalizes
    // the pipeline and announces AudioPipelineFinished.
    rt::JoinHandle<void> finish();
    // While finishing: a ForceCancelTranscribe cancels the transcriptions still queued.
    void on_force_cancel_event(TranscriptAudioPipelineEvent& event);

    // The pipeline operations; TranscriptAudioPipelineFinalized once finishing took it.
    Result<void> start_capture(Location where = std::source_location::current());
    Result<void> stop_capture(Location where = std::source_location::current());
    Result<void> resume_capture(Location where = std::source_location::current());
    Result<void> set_audio_preprocessing_enabled(bool enabled,
                                                 Location where = std::source_location::current());

  private:
    TranscriptAudioPipelineEventLoopState(TranscriptInstanceEventSender instance_sender,
                                          TranscriptAudioPipelineArgs args,
                                          TaskAssigner instance_task_assigner);

    RZ_LOOP_HANDLER_DECLARATIONS(RZ_TRANSCRIPT_AUDIO_PIPELINE_REQUESTS,
                                 TranscriptAudioPipelineEvent)

    std::optional<AudioPipeline> pipeline_;
    TranscriptInstanceEventSender instance_sender_;
    std::vector<rt::JoinHandle<void>> task_handles_;
    rt::WatchReceiver<AudioPipelineStatus> status_receiver_;
    std::optional<TaskAssigner> transcriber_task_assigner_;
    TaskAssigner instance_task_assigner_;
    std::optional<TranscriptAudioPipelineEventSender> self_event_sender_;
    // The announcement of the finished pipeline waits for it, so the instance never sees the
    // removal before the registration.
    std::optional<rt::JoinHandle<void>> registration_;
    // Stores every transcription through the instance loop; ends once the pipeline and its
    // requests have dropped the channel's senders.
    std::optional<rt::JoinHandle<void>> forwarder_;
    std::string name_;
    std::stop_source cancellation_token_;
    std::uint32_t device_id_;
};

// The requests, as the callers make them; NotAvailable("Pipeline") once the loop has ended.
RZ_LOOP_CALLER_DECLARATIONS(RZ_TRANSCRIPT_AUDIO_PIPELINE_REQUESTS,
                            TranscriptAudioPipelineEventSender)

// Asks the pipeline loop to finish and waits for its answer; a loop that has already ended
// counts as finished.
Result<void> finish(const TranscriptAudioPipelineEventSender& sender,
                    Location where = std::source_location::current());
// As finish; a loop that has ended already, or ends while finishing, dropping the reply, counts
// as finished too.
Result<void> finish_until_gone(const TranscriptAudioPipelineEventSender& sender,
                               Location where = std::source_location::current());

// Whether the loop has ended.
inline bool is_finished(const TranscriptAudioPipelineEventSender& sender) {
    return sender.is_closed();
}

}  // namespace razuvod::engine
