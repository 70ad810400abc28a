// The summarize task's final phase: the end-of-recording summary and its regeneration.

#include <algorithm>
#include <string_view>
#include <utility>

#include "engine/event_loop/llm/llm_client_operations.hpp"
#include "engine/event_loop/summarizing_guard.hpp"
#include "engine/event_loop/task/transcript_summarize/cached_intermediate_summaries.hpp"
#include "engine/event_loop/task/transcript_summarize/intermediate_summary_input.hpp"
#include "engine/event_loop/task/transcript_summarize/log_target.hpp"
#include "engine/event_loop/task/transcript_summarize/transcript_summarize_task.hpp"
#include "llm/completion_error.hpp"
#include "log/log.hpp"

namespace razuvod::engine {
// Skipped entirely once a terminal failure is reported. Otherwise the outcome is settled in the
// failure report and the loop is told success either way.
Result<void> TranscriptSummarizeTask::final_task(TranscriptBackgroundSharedData& shared) {
    if (!failure_report_.reported()) {
        failure_report_.settle_final_outcome(run_final_phase(*shared.instance_sender));
    }
    return {};
}

// Covers the remaining text first, then builds the final summary from the intermediate ones. Any
// error other than a cut answer in the first part ends the phase before the final summary is
// announced.
Result<void> TranscriptSummarizeTask::run_final_phase(const TranscriptInstanceRequests& instance) {
    // Text not yet covered becomes one last intermediate summary, however short. One whose
    // answer was cut is tried once more by the final summary, which makes every summary the
    // transcript still lacks.
    if (auto last = create_intermediate_summary_if_needed(instance, /*force=*/true); !last) {
        if (!is_cut_answer(last.error())) {
            return std::unexpected(std::move(last.error()).add_caller());
        }
        RZ_WARN(TRANSCRIPT_SUMMARIZE_LOG_TARGET,
                "The last intermediate summary reached its token bound; trying again");
    }
    // Held until the function returns, so the announcement also spans the error returns below.
    const FinalSummarizingGuard announced(instance.instance_key());
    RZ_TRACE(TRANSCRIPT_SUMMARIZE_LOG_TARGET,
             "TranscriptSummarize: LLM create_summary_multiple_default begin");
    // Filled in by the call below as soon as the intermediate summaries are synchronized, before
    // the final text is requested.
    std::size_t cut = 0;
    RZ_TRY(create_final_summary_with_hierarchy(instance, &cut));
    if (cut > 0) {
        // Stored without them; the parts left out are the task's failure, told once.
        return fail(llm::CompletionError(llm::CompletionError::Kind::LengthLimit));
    }
    return {};
}

// Synchronizes the stored intermediate summaries, compacts the hierarchy, then turns its inputs
// into one text, which is stored and announced. An empty hierarchy gives no summary: nothing is
// stored or announced and the result is empty without being an error. The cut count is optional; a
// null pointer means the caller does not ask for it.
Result<std::optional<TranscriptSummaryV1>>
TranscriptSummarizeTask::create_final_summary_with_hierarchy(
    const TranscriptInstanceRequests& instance, std::size_t* cut, Location where) {
    const IntermediateSummarySync sync =
        RZ_TRY_AT(where, synchronize_intermediate_summaries_for_finalization(instance));
    if (cut != nullptr) {
        *cut = sync.cut;
    }
    RZ_INFO(TRANSCRIPT_SUMMARIZE_LOG_TARGET,
            log::Fields{{"created", sync.created},
                        {"invalidated_existing_cache", sync.invalidated_existing_cache}},
            "TranscriptSummarize regenerate: synchronized intermediate summaries for final "
            "summary");
    // Has to stand between the synchronization, which sets up the state from the stored summaries,
    // and final_input, so that the inputs are read after compaction.
    RZ_TRY_AT(where, hierarchy_.maybe_compact(/*force=*/true));

    std::vector<std::string> inputs = hierarchy_.final_input();
    if (inputs.empty()) {
        return std::nullopt;
    }
    // A single input already is the summary of the whole recording.
    std::string text;
    if (inputs.size() == 1) {
        text = std::move(inputs.front());
    } else {
        text = RZ_TRY_AT(where,
                         create_summary_multiple_default_with_auto_recovery(llm_sender_, inputs));
    }
    // The span is left at 0.0 to 0.0. This record is moved into the save, so the notification and
    // the result use the one the save returns.
    TranscriptSummaryV1 final_summary{.id = 0,
                                      .time = TranscriptSummaryV1::time_now(),
                                      .summary = std::move(text),
                                      .global_start = 0.0,
                                      .global_end = 0.0,
                                      .is_final = true};
    const TranscriptSummaryV1 stored = RZ_TRY_AT(
        where, save_summary_to_instance(instance, save_directory_, std::move(final_summary)));
    notify_new_summary(stored);
    return stored;
}

// Brings the session's intermediate summaries into line with its transcript. Example: three
// reusable summaries resume after id 40 and two new chunks follow; created is 2, five summaries
// are written and the last two are announced. With no new chunk the three stay as they are. If the
// stored set is inconsistent, the work starts from an empty list with no resume point.
Result<IntermediateSummarySync>
TranscriptSummarizeTask::synchronize_intermediate_summaries_for_finalization(
    const TranscriptInstanceRequests& instance, Location where) {
    const std::vector<TranscriptDataV1> transcriptions =
        RZ_TRY_AT(where, instance.get_all_transcriptions());
    const std::vector<TranscriptSummaryV1> saved =
        RZ_TRY_AT(where, instance.get_all_transcript_summaries());
    CachedIntermediateSummaries cache =
        reusable_cached_intermediate_summaries(transcriptions, saved);
    const bool reusable = cache.kind == CachedIntermediateSummaries::Kind::Reusable;

    // An empty session is not reusable either, but it has nothing to invalidate, hence the second
    // condition.
    IntermediateSummarySync sync{
        .created = 0, .invalidated_existing_cache = !reusable && !saved.empty(), .cut = 0};
    std::vector<TranscriptSummaryV1> working =
        reusable ? std::move(cache.summaries) : std::vector<TranscriptSummaryV1>{};
    const std::size_t reused = working.size();
    const std::optional<std::int64_t> resume_after =
        reusable ? cache.last_transcription_id : std::nullopt;
    // Every chunk is made before anything is written, so a failed one leaves the session as
    // it was. A chunk whose summary the model's answers could not give is left out: the final
    // summary is made from the summaries that exist.
    for (const PendingIntermediateSummaryInput& chunk :
         collect_intermediate_summary_chunks(transcriptions, resume_after)) {
        Result<TranscriptSummaryV1> built =
            build_intermediate_summary(chunk.texts, chunk.global_start, chunk.global_end);
        // Only a cut answer is passed over and counted; any other error returns below, before the
        // write.
        if (!built && is_cut_answer(built.error())) {
            RZ_WARN(
                TRANSCRIPT_SUMMARIZE_LOG_TARGET,
                log::Fields{{"global_start", chunk.global_start}, {"global_end", chunk.global_end}},
                "An intermediate summary reached its token bound; the final summary is made "
                "without it");
            ++sync.cut;
            continue;
        }
        working.push_back(RZ_TRY_AT(where, std::move(built)));
    }
    sync.created = working.size() - reused;

    std::vector<TranscriptSummaryV1> stored;
    // An invalidated cache goes to the replacement even when no chunk was made, so the
    // inconsistent summaries are not carried on.
    if (sync.created == 0 && !sync.invalidated_existing_cache && working.size() == saved.size()) {
        // The stored summaries already cover the transcript: nothing is written.
        stored = std::move(working);
    } else {
        stored = RZ_TRY_AT(where, replace_persisted_intermediate_summaries(
                                      instance, save_directory_, std::move(working), sync.created));
    }
    // New summaries stand at the end of the list: 5 stored and 2 created start the loop at index
    // 3. The minimum keeps the unsigned subtraction from wrapping if fewer records come back than
    // were created.
    for (std::size_t index = stored.size() - std::min(sync.created, stored.size());
         index < stored.size(); ++index) {
        notify_new_summary(stored[index]);
    }
    // Runs on both branches and from the records as stored, so the final summary is built from
    // what the session holds.
    restore_runtime_state_from_intermediate_summaries(transcriptions, stored);
    return sync;
}

// Builds a task just for this call, without running it in a background loop, and goes straight to
// the final summary. Errors return to the caller instead of passing through the failure report,
// and no cut count is requested.
Result<std::optional<TranscriptSummaryV1>>
TranscriptSummarizeTask::regenerate_final_summary_for_instance(
    SummarySaveDirectory save_directory, LLMEventSender llm_sender,
    const TranscriptInstanceRequests& instance, Location where) {
    std::unique_ptr<TranscriptSummarizeTask> task =
        RZ_TRY_AT(where, create(std::move(save_directory), std::move(llm_sender), std::nullopt));
    // Declared after the task, so it is released before the task is destroyed.
    const FinalSummarizingGuard announced(instance.instance_key());
    return RZ_TRY_AT(where, task->create_final_summary_with_hierarchy(instance));
}

}  // namespace razuvod::engine
