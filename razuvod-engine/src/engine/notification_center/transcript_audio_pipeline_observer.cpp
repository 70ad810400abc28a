#include "engine/notification_center/transcript_audio_pipeline_observer.hpp"

#include <utility>

#include "runtime/error_adapters.hpp"

namespace razuvod::engine {

Result<void> TranscriptAudioPipelineObserver::notify(const NotificationType& notification) {
    const auto* finished = notification.get_if<NotificationType::AudioPipelineFinished>();
    if (finished == nullptr) {
        return {};
    }
    Result<void> removed = instance_sender_->remove_audio_pipeline_sender(finished->pipeline_key);
    // A loop that is finishing drops its requests unanswered, and its pipelines' senders go with
    // it: nothing is left to remove.
    if (!removed && removed.error().error().is<rt::ReplyChannelClosed>()) {
        return {};
    }
    return add_caller(std::move(removed));
}

}  // namespace razuvod::engine
