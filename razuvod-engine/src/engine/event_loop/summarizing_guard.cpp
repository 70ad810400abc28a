/*
 * Sends the start and finish notifications of the running and the final summary from constructor
 * and destructor pairs, so the lifetime of a guard object decides when listeners hear of each
 * phase. Both notifications of a pair carry the same instance key, which the guard keeps as its
 * own copy.
 */
#include "engine/event_loop/summarizing_guard.hpp"

#include <string_view>

#include "engine/notification_center/notification_center.hpp"
#include "log/log.hpp"

namespace razuvod::engine {
namespace {

constexpr std::string_view SUMMARIZING_GUARD_LOG_TARGET =
    "razuvod_engine::engine::event_loop::transcript_summarize";

}  // namespace

SummarizingGuard::SummarizingGuard(TranscriptInstanceKey instance_key)
    : instance_key_(instance_key) {
    NotificationCenter::spawn_notify(NotificationType::SummarizingStarted{instance_key_});
}

SummarizingGuard::~SummarizingGuard() {
    // Uses the member, as the constructor's argument no longer exists here; the notification is
    // spawned before the trace line is written.
    NotificationCenter::spawn_notify(NotificationType::SummarizingFinished{instance_key_});
    RZ_TRACE(SUMMARIZING_GUARD_LOG_TARGET, "TranscriptSummarize: LLM create_summary_default end");
}

FinalSummarizingGuard::FinalSummarizingGuard(TranscriptInstanceKey instance_key)
    : instance_key_(instance_key) {
    NotificationCenter::spawn_notify(NotificationType::FinalSummarizingStarted{instance_key_});
}

FinalSummarizingGuard::~FinalSummarizingGuard() {
    NotificationCenter::spawn_notify(NotificationType::FinalSummarizingFinished{instance_key_});
    RZ_TRACE(SUMMARIZING_GUARD_LOG_TARGET,
             "TranscriptSummarize: LLM create_summary_multiple_default end");
}

}  // namespace razuvod::engine
