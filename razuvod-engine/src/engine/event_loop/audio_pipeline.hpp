#pragma once

#include <cstdint>
#include <source_location>
#include <string>
#include <utility>

#include "engine/event_loop/audio_pipeline_event.hpp"
#include "engine/event_loop/event_sender.hpp"
#include "engine/event_loop/task_assigner.hpp"
#include "engine/event_loop/transcript_instance.hpp"
#include "engine/slot_key.hpp"
#include "error_stack/result.hpp"
#include "runtime/join_handle.hpp"
#include "runtime/mailbox.hpp"

namespace razuvod::engine {

// What the recording set-up hands to an audio pipeline. The pipeline itself arrives with the
// live transcription pipeline; here it is only the index of its device.
struct TranscriptAudioPipelineArgs {
    std::uint32_t device_id = 0;
};

// An audio-pipeline loop's state. The loop finishes when its last lease is released.
class TranscriptAudioPipelineEventLoopState {
  public:
    static Result<TranscriptAudioPipelineEventLoopState> create(
        TranscriptInstanceEventSender instance_sender, TranscriptAudioPipelineArgs args);

    // The loop's name in its log lines: "TranscriptAudioPipeline device {}".
    const std::string& name() const { return name_; }

    Result<void> init(const TranscriptAudioPipelineEventSender& /*sender*/) { return {}; }
    bool accept(TranscriptAudioPipelineEvent event,
                rt::MailboxReceiver<TranscriptAudioPipelineEvent>& receiver,
                TaskAssignerCounter& counter);
    rt::JoinHandle<void> finish();

  private:
    TranscriptAudioPipelineEventLoopState(TranscriptInstanceEventSender instance_sender,
                                          std::string name)
        : instance_sender_(std::move(instance_sender)), name_(std::move(name)) {}

    TranscriptInstanceEventSender instance_sender_;
    std::string name_;
};

// Asks the pipeline loop to finish and waits for its answer; a loop that has already ended
// counts as finished.
Result<void> finish(const TranscriptAudioPipelineEventSender& sender,
                    Location where = std::source_location::current());

}  // namespace razuvod::engine
