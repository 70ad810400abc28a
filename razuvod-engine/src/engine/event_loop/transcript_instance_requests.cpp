/*
 * Puts a session loop's event sender behind the abstract request interface, so that callers hold a
 * shared pointer and need not handle the sender. make_instance_requests moves the sender into the
 * one implementation; after that, nearly every request hands this sender and its arguments to a
 * free function and returns that function's result unchanged. The instance key and the closed
 * state are read from the sender itself, and adding a text variant runs a lambda on the instance.
 */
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
        // The engine:: qualifier is needed here and in the methods below: the member hides the
        // free function of the same name, so the unqualified call would find the member and not
        // compile.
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
    Result<std::vector<TranscriptDataV1>> get_all_transcriptions() const override {
        return engine::get_all_transcriptions(sender_);
    }
    Result<std::vector<TranscriptSummaryV1>> get_all_transcript_summaries() const override {
        return engine::get_all_transcript_summaries(sender_);
    }
    Result<std::int64_t> add_transcript_summary(TranscriptSummaryV1 summary) const override {
        return engine::add_transcript_summary(sender_, std::move(summary));
    }
    Result<std::int64_t> save_final_transcript_summary(std::string summary,
                                                       std::int64_t time) const override {
        return engine::save_final_transcript_summary(sender_, std::move(summary), time);
    }
    Result<std::vector<TranscriptSummaryV1>> replace_transcript_summaries_by_finality(
        bool is_final, std::vector<TranscriptSummaryV1> summaries) const override {
        return engine::replace_transcript_summaries_by_finality(sender_, is_final,
                                                                std::move(summaries));
    }
    Result<std::optional<std::filesystem::path>> get_save_directory() const override {
        return engine::get_save_directory(sender_);
    }
    // Returns the guard itself and not a Result, so there is no error to check; a caller that
    // ignores the returned guard gives the lock up at once.
    SummarySaveLock::Guard lock_summary_save() const override {
        return engine::lock_summary_save(sender_);
    }
    Result<std::vector<TranscriptDataV1>> get_transcriptions_after_target_id(
        std::int64_t target_id) const override {
        return engine::get_transcriptions_after_target_id(sender_, target_id);
    }
    Result<void> add_transcription_text_variant(std::int64_t transcription_id,
                                                TranscriptTextVariantV1 variant) const override {
        // The lambda owns its id and variant, so it refers to nothing in the caller's frame. It is
        // not mutable, so the instance gets the variant as a const value.
        return execute(
            sender_,
            [transcription_id,
             variant = std::move(variant)](TranscriptInstance& instance) -> Result<void> {
                return instance.add_transcription_text_variant(transcription_id, variant);
            });
    }

  private:
    TranscriptInstanceEventSender sender_;
};

}  // namespace

SharedInstanceRequests make_instance_requests(TranscriptInstanceEventSender sender) {
    return std::make_shared<const SenderInstanceRequests>(std::move(sender));
}

}  // namespace razuvod::engine
