/*
 * Turns notifications into signals for the background tasks. Each notify first checks for the end
 * of the audio pipelines, which asks the loop to finish, and otherwise looks for text newly
 * inserted in its own instance. The proofread observer then wakes its task at once, while the
 * other two fetch the transcription and compare its end with a progress value shared with their
 * task.
 */
#include "engine/event_loop/task/transcript_background_observers.hpp"

#include <cstdint>
#include <optional>
#include <utility>
#include <variant>

#include "engine/error_collector.hpp"

namespace razuvod::engine {
namespace {

bool about_own_instance(const TranscriptBackgroundSharedData& shared,
                        TranscriptInstanceKey instance_key) {
    return shared.instance_sender->instance_key() == instance_key;
}

// Asks the loop to finish. A loop that has already ended, or that drops the request while it
// ends, needs nothing more; any other failure goes to the collector.
template <class Key>
void finish_loop(const TranscriptBackgroundEventSender<Key>& sender) {
    // The observer and the loop run independently, so the loop may end between the notification
    // and this request; that outcome is filtered out before the collector sees it.
    if (auto finished = finish(sender); !finished && !is_loop_gone(finished.error())) {
        RazuvodEngineErrorCollector::static_collect(std::move(finished.error()));
    }
}

// Returns true for every AudioPipelinesEnded notification, even one about another instance,
// because such a notification can't also be an insertion. True therefore means that notify is
// done, not that a finish was requested.
template <class Key>
bool finishes_on(const NotificationType& notification, const TranscriptBackgroundSharedData& shared,
                 const TranscriptBackgroundEventSender<Key>& sender) {
    const auto* ended = notification.get_if<NotificationType::AudioPipelinesEnded>();
    if (ended == nullptr) {
        return false;
    }
    if (about_own_instance(shared, ended->instance_key)) {
        finish_loop(sender);
    }
    return true;
}

// The transcription id of new text stored in the observer's own instance.
std::optional<std::int64_t> inserted_here(const NotificationType& notification,
                                          const TranscriptBackgroundSharedData& shared) {
    const auto* inserted = notification.get_if<NotificationType::TranscriptionInserted>();
    // An insertion in another instance gives the same empty result as a notification of another
    // type, so callers need no instance check of their own.
    if (inserted == nullptr || !about_own_instance(shared, inserted->instance_key)) {
        return std::nullopt;
    }
    return inserted->transcription_id;
}

// The session time at which the transcription's last segment ends; none without segments.
Result<std::optional<double>> last_segment_end(const TranscriptBackgroundSharedData& shared,
                                               std::int64_t transcription_id) {
    const auto transcription = RZ_TRY(shared.instance_sender->get_transcription(transcription_id));
    if (transcription.transcript.empty()) {
        return std::nullopt;
    }
    return transcription.transcript.back().global_end;
}

// The signal carries no value, so the task learns only that something changed and must find the
// new work itself.
void wake(TranscriptBackgroundSharedData& shared) {
    shared.wake_sender.send(std::monostate{});
}

}  // namespace

TranscriptProofreadObserver::TranscriptProofreadObserver(
    TranscriptBackgroundEventSender<TranscriptProofreadKey> sender,
    TranscriptBackgroundSharedData shared)
    : sender_(std::move(sender)), shared_(std::move(shared)) {}

Result<void> TranscriptProofreadObserver::notify(const NotificationType& notification) {
    if (finishes_on(notification, shared_, sender_)) {
        return {};
    }
    // This tests whether an id is present, not its value, so an id of 0 would still wake the task.
    if (inserted_here(notification, shared_)) {
        wake(shared_);
    }
    return {};
}

TranscriptSummarizeObserver::TranscriptSummarizeObserver(
    TranscriptBackgroundEventSender<TranscriptSummarizeKey> sender,
    TranscriptBackgroundSharedData shared, SharedValue<double> summarized_until,
    SharedValue<rt::Instant> last_insert_time)
    : sender_(std::move(sender)),
      shared_(std::move(shared)),
      summarized_until_(std::move(summarized_until)),
      last_insert_time_(std::move(last_insert_time)) {}

Result<void> TranscriptSummarizeObserver::notify(const NotificationType& notification) {
    if (finishes_on(notification, shared_, sender_)) {
        return {};
    }
    const auto transcription_id = inserted_here(notification, shared_);
    if (!transcription_id) {
        return {};
    }
    // Recorded before the fetch and the threshold test, so the time advances even when the fetch
    // fails or the text is too early to wake the task.
    last_insert_time_.set(shared_.clock->now());
    const std::optional<double> end = RZ_TRY(last_segment_end(shared_, *transcription_id));
    // With summarized_until at 600, an end of 900 wakes the task and 899 does not. A transcription
    // without segments has no end and never wakes it.
    if (end && *end >= summarized_until_.get() + SUMMARY_LEAD_SECONDS) {
        wake(shared_);
    }
    return {};
}

TranscriptTranslateObserver::TranscriptTranslateObserver(
    TranscriptBackgroundSharedData shared,
    TranscriptBackgroundEventSender<TranscriptTranslateKey> sender,
    SharedValue<double> translated_until)
    : shared_(std::move(shared)),
      sender_(std::move(sender)),
      translated_until_(std::move(translated_until)) {}

Result<void> TranscriptTranslateObserver::notify(const NotificationType& notification) {
    if (finishes_on(notification, shared_, sender_)) {
        return {};
    }
    const auto transcription_id = inserted_here(notification, shared_);
    if (!transcription_id) {
        return {};
    }
    const std::optional<double> end = RZ_TRY(last_segment_end(shared_, *transcription_id));
    // Equality counts: with translated_until at 120, an end of 120 wakes the task and 119 does
    // not. There is no lead to reach, unlike for summaries.
    if (end && *end >= translated_until_.get()) {
        wake(shared_);
    }
    return {};
}

}  // namespace razuvod::engine
