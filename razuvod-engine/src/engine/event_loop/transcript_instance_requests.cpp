#include <utility>

#include "engine/event_loop/transcript_instance.hpp"

namespace razuvod::engine {
namespace {

// The requests over a session loop's sender.
class SenderInstanceRequests final : public TranscriptInstanceRequests {
  public:
    explicit SenderInstanceRequests(TranscriptInstanceEventSender sender)
        : sender_(std::move(sender)) {}

    TranscriptInstanceKey instance_key() const override { return sender_.data().key; }
    bool is_closed() const override { return sender_.is_closed(); }

    Result<TaskAssigner> get_instance_task_assigner(std::string name) const override {
        return engine::get_instance_task_assigner(sender_, std::move(name));
    }
    Result<SignalReceiver> get_postprocess_event_receiver() const override {
        return engine::get_postprocess_event_receiver(sender_);
    }
    Result<TranscriptDataV1> get_transcription(std::int64_t transcription_id) const override {
        return engine::get_transcription(sender_, transcription_id);
    }
    Result<void> remove_audio_pipeline_sender(
        TranscriptAudioPipelineKey pipeline_key) const override {
        return engine::remove_audio_pipeline_sender(sender_, pipeline_key);
    }

  private:
    TranscriptInstanceEventSender sender_;
};

}  // namespace

SharedInstanceRequests make_instance_requests(TranscriptInstanceEventSender sender) {
    return std::make_shared<const SenderInstanceRequests>(std::move(sender));
}

}  // namespace razuvod::engine
