/*
 * Implements the audio-pipeline loop's state and the caller's side of ending it. The free finish()
 * queues a Finish request, and accept() answers it with success.
 */
#include "engine/event_loop/audio_pipeline.hpp"

#include "error/engine_error.hpp"
#include "runtime/spawn.hpp"

namespace razuvod::engine {

Result<TranscriptAudioPipelineEventLoopState> TranscriptAudioPipelineEventLoopState::create(
    TranscriptInstanceEventSender instance_sender, TranscriptAudioPipelineArgs args) {
    // For device 2 the name is "TranscriptAudioPipeline device 2".
    return TranscriptAudioPipelineEventLoopState(
        std::move(instance_sender),
        "TranscriptAudioPipeline device " + std::to_string(args.device_id));
}

bool TranscriptAudioPipelineEventLoopState::accept(
    TranscriptAudioPipelineEvent event,
    rt::MailboxReceiver<TranscriptAudioPipelineEvent>& /*receiver*/,
    TaskAssignerCounter& /*counter*/) {
    auto& finish = std::get<TranscriptAudioPipelineEvent::Finish>(event.request);
    (void)finish.reply.send(Result<void>());
    return true;
}

rt::JoinHandle<void> TranscriptAudioPipelineEventLoopState::finish() {
    return rt::spawn("TranscriptAudioPipeline finishing", [] {});
}

Result<void> finish(const TranscriptAudioPipelineEventSender& sender, Location where) {
    auto finished = sender.request<void>(
        "TranscriptAudioPipeline",
        [](rt::OneshotSender<Result<void>> reply) {
            return TranscriptAudioPipelineEvent{
                TranscriptAudioPipelineEvent::Finish{std::move(reply)}};
        },
        where);
    // All three conditions matter: NotAvailable is what request() reports when the event could not
    // be queued, and a closed queue confirms that the loop is gone. Any other failure goes back to
    // the caller, even if the loop has since ended.
    if (!finished && sender.is_closed() &&
        root_is(finished.error(), EngineError::Kind::NotAvailable)) {
        return {};
    }
    return finished;
}

}  // namespace razuvod::engine
