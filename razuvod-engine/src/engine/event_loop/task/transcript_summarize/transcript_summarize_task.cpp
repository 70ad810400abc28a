/*
 * Turns new transcriptions into stored intermediate summaries and keeps the hierarchy for the
 * final summary up to date. A step reads the transcriptions, collects those after the resume
 * point, has the model summarise them once enough has gathered, saves the result, pushes it into
 * the hierarchy and then allows one live compaction. The resume id and the summarised-until time
 * move together, and only once their text is saved or found to be without words.
 * restore_persisted_state rebuilds the same state from stored rows, or clears both when the rows
 * can't be reused.
 */
#include "engine/event_loop/task/transcript_summarize/transcript_summarize_task.hpp"

#include <chrono>
#include <string_view>
#include <utility>

#include "engine/event_loop/llm/llm_client_operations.hpp"
#include "engine/event_loop/summarizing_guard.hpp"
#include "engine/event_loop/task/transcript_background_observers.hpp"
#include "engine/event_loop/task/transcript_summarize/cached_intermediate_summaries.hpp"
#include "engine/event_loop/task/transcript_summarize/intermediate_summary_input.hpp"
#include "engine/event_loop/task/transcript_summarize/log_target.hpp"
#include "engine/notification_center/notification_center.hpp"
#include "log/log.hpp"

namespace razuvod::engine {
namespace {

std::vector<TranscriptSummaryV1> intermediate_only(std::vector<TranscriptSummaryV1> summaries) {
    std::erase_if(summaries, [](const TranscriptSummaryV1& summary) { return summary.is_final; });
    return summaries;
}

}  // namespace

// llm_sender_ takes a copy because hierarchy_ takes the parameter by move, so llm_sender_ has to
// be initialised first. Idle time counts from construction until the first text arrives.
TranscriptSummarizeTask::TranscriptSummarizeTask(
    SummarySaveDirectory save_directory, LLMEventSender llm_sender, TaskAssigner llm_task_assigner,
    std::optional<TranscriberBacklog> transcriber_backlog, const rt::Clock& clock)
    : save_directory_(std::move(save_directory)),
      llm_sender_(llm_sender),
      llm_task_assigner_(std::move(llm_task_assigner)),
      hierarchy_(std::move(llm_sender), std::move(transcriber_backlog)),
      clock_(&clock),
      last_transcription_at_(clock.now()) {}

Result<std::unique_ptr<TranscriptSummarizeTask>> TranscriptSummarizeTask::create(
    SummarySaveDirectory save_directory, LLMEventSender llm_sender,
    std::optional<TranscriberBacklog> transcriber_backlog, const rt::Clock& clock, Location where) {
    // Obtained before the task is built, so a failure here returns an error and no task exists.
    TaskAssigner lease = RZ_TRY_AT(where, get_task_assigner(llm_sender));
    return std::unique_ptr<TranscriptSummarizeTask>(
        new TranscriptSummarizeTask(std::move(save_directory), std::move(llm_sender),
                                    std::move(lease), std::move(transcriber_backlog), clock));
}

void TranscriptSummarizeTask::set_new_summary_callback(NewSummaryCallback callback) {
    new_summary_callback_ = std::move(callback);
}

void TranscriptSummarizeTask::set_terminal_failure_callback(TerminalFailureCallback callback) {
    failure_report_.set_callback(std::move(callback));
}

void TranscriptSummarizeTask::notify_new_summary(const TranscriptSummaryV1& summary) const {
    if (new_summary_callback_) {
        new_summary_callback_(summary);
    }
}

Result<void> TranscriptSummarizeTask::init(
    const TranscriptBackgroundEventSender<TranscriptSummarizeKey>& sender,
    const TranscriptBackgroundSharedData& shared) {
    // The observer stamps new text with the loop's clock; idle time is read from the same.
    clock_ = shared.clock;
    NotificationCenter::add_observer(std::make_unique<TranscriptSummarizeObserver>(
        sender, shared, summarized_until_, last_transcription_at_));
    return {};
}

Result<bool> TranscriptSummarizeTask::task(TranscriptBackgroundSharedData& shared) {
    // The step runs in a lambda so that an early return from RZ_TRY leaves just the lambda, and
    // failures pass through sort_step_outcome like normal results.
    auto step = [&]() -> Result<bool> {
        // Lives until the lambda returns, so it spans both the summary and the compaction and is
        // gone before the outcome is sorted.
        const SummarizingGuard announced(shared.instance_sender->instance_key());
        RZ_TRACE(TRANSCRIPT_SUMMARIZE_LOG_TARGET,
                 "TranscriptSummarize: LLM create_summary_default begin");
        // Once the finish flag is set, remaining text is summarised without waiting for the lead
        // or idle time. The compaction below stays a live one even then.
        const bool force = shared.finish_receiver.get();
        RZ_TRY(create_intermediate_summary_if_needed(*shared.instance_sender, force));
        RZ_TRY(hierarchy_.maybe_compact(/*force=*/false));
        return false;
    };
    return failure_report_.sort_step_outcome(step());
}

bool TranscriptSummarizeTask::idle_long_enough() const {
    // The difference is cut to whole seconds, so 9.9 s of silence counts as 9.
    const rt::Instant last = last_transcription_at_.get();
    const rt::Instant now = clock_->now();
    // A clock that reads earlier than the last text counts as no idle time.
    return now >= last &&
           std::chrono::duration_cast<std::chrono::seconds>(now - last) >= IDLE_BEFORE_SUMMARY;
}

Result<std::optional<std::string>> TranscriptSummarizeTask::create_intermediate_summary_if_needed(
    const TranscriptInstanceRequests& instance, bool force, Location where) {
    // The whole list is read at each call; the resume id then picks out what is new.
    const std::vector<TranscriptDataV1> transcriptions =
        RZ_TRY_AT(where, instance.get_all_transcriptions());
    std::optional<PendingIntermediateSummaryInput> pending =
        collect_pending_intermediate_summary_input(transcriptions,
                                                   last_summarized_transcription_id_);
    if (!pending) {
        return std::nullopt;
    }
    // Compares session times: the end of the pending speech must lie at least the lead beyond what
    // is already summarised.
    const bool lead_reached =
        pending->global_end >=
        summarized_until_.get() + TranscriptSummarizeObserver::SUMMARY_LEAD_SECONDS;
    // Any one of the three reasons is enough. Otherwise no state changes, and the next call
    // collects the same text again together with whatever has been added.
    if (!(force || lead_reached || idle_long_enough())) {
        return std::nullopt;
    }
    if (pending->texts.empty()) {
        // Speech without words: nothing to summarise, and an empty stored summary would make
        // the stored set unusable after a restart. The text is passed over.
        last_summarized_transcription_id_ = pending->last_transcription_id;
        // The lead for the next summary is then counted from the end of the wordless speech.
        summarized_until_.set(pending->global_end);
        return std::nullopt;
    }
    TranscriptSummaryV1 summary = RZ_TRY_AT(
        where,
        build_intermediate_summary(pending->texts, pending->global_start, pending->global_end));
    // The saved copy is used from here on because it carries the row id, which the hierarchy node
    // keeps.
    TranscriptSummaryV1 saved =
        RZ_TRY_AT(where, save_summary_to_instance(instance, save_directory_, std::move(summary)));
    // Moved only after the save. A failed model call or database write returns earlier, so the
    // same transcriptions are still pending at the next attempt.
    last_summarized_transcription_id_ = pending->last_transcription_id;
    summarized_until_.set(pending->global_end);
    hierarchy_.push_intermediate_summary(saved);
    notify_new_summary(saved);
    // The move is needed to avoid a copy, since a member of a local object isn't moved implicitly
    // on return. It must come last, as the hierarchy and the callback read the text before it.
    return std::move(saved.summary);
}

Result<TranscriptSummaryV1> TranscriptSummarizeTask::build_intermediate_summary(
    const std::vector<std::string>& texts, double global_start, double global_end, Location where) {
    std::string text =
        RZ_TRY_AT(where, create_summary_default_with_auto_recovery(llm_sender_, texts));
    // The id 0 is provisional; saving replaces it with the row id.
    return TranscriptSummaryV1{.id = 0,
                               .time = TranscriptSummaryV1::time_now(),
                               .summary = std::move(text),
                               .global_start = global_start,
                               .global_end = global_end,
                               .is_final = false};
}

// Returns to the state before any summary: no resume id, so ids count from above 0, time 0.0 and
// one empty level. The time of the last text is left alone.
void TranscriptSummarizeTask::reset_runtime_summary_state() {
    last_summarized_transcription_id_.reset();
    summarized_until_.set(0.0);
    hierarchy_.restore({});
}

void TranscriptSummarizeTask::restore_runtime_state_from_intermediate_summaries(
    const std::vector<TranscriptDataV1>& transcriptions,
    const std::vector<TranscriptSummaryV1>& summaries) {
    // Resetting first means an empty list simply leaves the starting state.
    reset_runtime_summary_state();
    hierarchy_.restore(summaries);
    if (summaries.empty()) {
        return;
    }
    // The resume id is worked out from the end time of the last summary, so the list must be in
    // session order.
    last_summarized_transcription_id_ =
        resume_point_ending_at(transcriptions, summaries.back().global_end);
    summarized_until_.set(summaries.back().global_end);
}

Result<void> TranscriptSummarizeTask::restore_persisted_state(
    const TranscriptInstanceRequests& instance, Location where) {
    // No summary save, the user's edits included, comes between the check and the deletion.
    const SummarySaveLock::Guard saving = instance.lock_summary_save();
    const std::vector<TranscriptDataV1> transcriptions =
        RZ_TRY_AT(where, instance.get_all_transcriptions());
    // Final summaries are filtered out before the check, so they can neither affect it nor enter
    // level 0.
    const std::vector<TranscriptSummaryV1> stored =
        intermediate_only(RZ_TRY_AT(where, instance.get_all_transcript_summaries()));
    CachedIntermediateSummaries cache =
        reusable_cached_intermediate_summaries(transcriptions, stored);
    if (cache.kind == CachedIntermediateSummaries::Kind::NotReusable) {
        RZ_WARN(TRANSCRIPT_SUMMARIZE_LOG_TARGET,
                "Discarding inconsistent cached intermediate summaries before LLM "
                "post-processing restart");
        // The empty list removes the intermediate rows. The state in memory is cleared only after
        // that succeeds, so an error leaves it as it was.
        RZ_TRY_AT(where, instance.replace_transcript_summaries_by_finality(/*is_final=*/false, {}));
        reset_runtime_summary_state();
        return {};
    }
    // Runs with the lock still held, and builds on the summaries the check returned, not on the
    // rows as read.
    restore_runtime_state_from_intermediate_summaries(transcriptions, cache.summaries);
    return {};
}

}  // namespace razuvod::engine
