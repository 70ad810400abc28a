#include "engine/notification_center/transcript_audio_pipeline_observer.hpp"

namespace razuvod::engine {

Result<void> TranscriptAudioPipelineObserver::notify(const NotificationType& notification) {
    const auto* finished = notification.get_if<NotificationType::AudioPipelineFinished>();
    if (finished == nullptr) {
        return {};
    }
    return add_caller(instance_sender_->remove_audio_pipeline_sender(finished->pipeline_key));
}

}  // namespace razuvod::engine
