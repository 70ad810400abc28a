#pragma once

#include "engine/event_loop/task/shared_value.hpp"
#include "engine/event_loop/task/transcript_background_event.hpp"
#include "engine/event_loop/task/transcript_background_task.hpp"
#include "engine/notification_center/notification_center.hpp"
#include "engine/slot_key.hpp"
#include "runtime/clock.hpp"

// The observers through which a transcript instance's notifications reach its background-task
// loops. Each reacts only to notifications about its own instance: when the instance's audio
// pipelines have all ended it finishes its loop (a loop that has already ended, or drops the
// request, is no failure), and when new text was stored it wakes the loop's task. Each observer
// ends at its first notification after its loop has gone.
namespace razuvod::engine {

// Wakes the task for every new transcription, without looking at it.
class TranscriptProofreadObserver final : public NotificationObserver {
  public:
    TranscriptProofreadObserver(TranscriptBackgroundEventSender<TranscriptProofreadKey> sender,
                                TranscriptBackgroundSharedData shared);

    Result<void> notify(const NotificationType& notification) override;
    bool is_closed() const override { return sender_.is_closed(); }

  private:
    TranscriptBackgroundEventSender<TranscriptProofreadKey> sender_;
    TranscriptBackgroundSharedData shared_;
};

// Wakes the task when a new transcription reaches at least 300 s of session time past the last
// intermediate summary, and records when the instance last stored text.
class TranscriptSummarizeObserver final : public NotificationObserver {
  public:
    // The summary lead a new transcription must reach before it wakes the task, in seconds.
    static constexpr double SUMMARY_LEAD_SECONDS = 300.0;

    // `summarized_until` (session seconds) is the task's; `last_insert_time` is written here.
    TranscriptSummarizeObserver(TranscriptBackgroundEventSender<TranscriptSummarizeKey> sender,
                                TranscriptBackgroundSharedData shared,
                                SharedValue<double> summarized_until,
                                SharedValue<rt::Instant> last_insert_time);

    // Fails when the new transcription cannot be fetched.
    Result<void> notify(const NotificationType& notification) override;
    bool is_closed() const override { return sender_.is_closed(); }

  private:
    TranscriptBackgroundEventSender<TranscriptSummarizeKey> sender_;
    TranscriptBackgroundSharedData shared_;
    SharedValue<double> summarized_until_;
    SharedValue<rt::Instant> last_insert_time_;
};

// Wakes the task when a new transcription ends at or after the point translated so far.
class TranscriptTranslateObserver final : public NotificationObserver {
  public:
    // `translated_until` (session seconds) is the task's.
    TranscriptTranslateObserver(TranscriptBackgroundSharedData shared,
                                TranscriptBackgroundEventSender<TranscriptTranslateKey> sender,
                                SharedValue<double> translated_until);

    // Fails when the new transcription cannot be fetched.
    Result<void> notify(const NotificationType& notification) override;
    bool is_closed() const override { return sender_.is_closed(); }

  private:
    TranscriptBackgroundSharedData shared_;
    TranscriptBackgroundEventSender<TranscriptTranslateKey> sender_;
    SharedValue<double> translated_until_;
};

}  // namespace razuvod::engine
