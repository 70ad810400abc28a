/*
 * Makes finishing a pipeline loop repeatable.
 */
#include "engine/finish_pipeline.hpp"

#include "runtime/error_adapters.hpp"

namespace razuvod::app {

Result<void> finish_pipeline(const engine::TranscriptAudioPipelineEventSender& pipeline,
                             Location where) {
    if (engine::is_finished(pipeline)) {
        return {};
    }
    auto finished = engine::finish(pipeline, where);
    // The loop can end between the check and the request, so a closed reply channel means success;
    // other errors are passed on.
    if (!finished && finished.error().error().is<rt::ReplyChannelClosed>()) {
        return {};
    }
    return finished;
}

}  // namespace razuvod::app
