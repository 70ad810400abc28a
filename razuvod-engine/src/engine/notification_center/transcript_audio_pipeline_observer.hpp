#pragma once

#include "engine/event_loop/transcript_instance_requests.hpp"
#include "engine/notification_center/notification_center.hpp"

namespace razuvod::engine {

// Removes every finished audio pipeline from its transcript instance. One per instance loop,
// for the loop's life. It does not check that the pipeline is the instance's own: an instance
// ignores a key it does not hold.
class TranscriptAudioPipelineObserver final : public NotificationObserver {
  public:
    explicit TranscriptAudioPipelineObserver(SharedInstanceRequests instance_sender)
        : instance_sender_(std::move(instance_sender)) {}

    // Fails when the removal request cannot reach the instance; an instance that is finishing,
    // which drops the request unanswered, has nothing left to remove.
    Result<void> notify(const NotificationType& notification) override;
    bool is_closed() const override { return instance_sender_->is_closed(); }

  private:
    SharedInstanceRequests instance_sender_;
};

}  // namespace razuvod::engine
