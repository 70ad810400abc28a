#pragma once

// The summary background task of one recording. While the recording runs, newly transcribed
// text becomes intermediate summaries (each covering a stretch of session time), stored in the
// session and kept in the summary hierarchy, which the model compacts as it grows. At the end
// of the recording, and on request for any session, the final summary is made from the top of
// the hierarchy and stored as the session's one final summary. After a restart of the
// recording's model work the task resumes from the intermediate summaries already stored.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <source_location>
#include <string>
#include <vector>

#include "engine/event_loop/llm/llm_event.hpp"
#include "engine/event_loop/task/background_llm_failure.hpp"
#include "engine/event_loop/task/shared_value.hpp"
#include "engine/event_loop/task/transcript_background_task.hpp"
#include "engine/event_loop/task/transcript_summarize/summary_hierarchy.hpp"
#include "engine/event_loop/task/transcript_summarize/summary_saving.hpp"
#include "engine/event_loop/task_assigner.hpp"
#include "engine/event_loop/transcript_instance_requests.hpp"
#include "error_stack/result.hpp"
#include "runtime/clock.hpp"
#include "transcript_data/data/transcript_data.hpp"
#include "transcript_data/data/transcript_summary.hpp"

namespace razuvod::engine {

// Called with a copy of every summary the task stores, once stored.
using NewSummaryCallback = std::function<void(TranscriptSummaryV1)>;

// What bringing the stored intermediate summaries into line with the whole transcript did.
struct IntermediateSummarySync {
    // Intermediate summaries newly made from the transcript.
    std::size_t created = 0;
    // Stored intermediate summaries existed but could not be reused.
    bool invalidated_existing_cache = false;
    // Pieces of the transcript left without a summary: the model's answers were cut.
    std::size_t cut = 0;

    bool operator==(const IntermediateSummarySync&) const = default;
};

class TranscriptSummarizeTask final : public TranscriptBackgroundTaskImpl<TranscriptSummarizeKey> {
  public:
    // Without new text for this long, the pending text is summarised however short it is.
    static constexpr std::chrono::seconds IDLE_BEFORE_SUMMARY{90};

    // Takes a lease on the summary model's loop, held for the task's life; a refused lease is
    // returned. Without a backlog reader the transcriber always counts as caught up.
    static Result<std::unique_ptr<TranscriptSummarizeTask>> create(
        SummarySaveDirectory save_directory, LLMEventSender llm_sender,
        std::optional<TranscriberBacklog> transcriber_backlog,
        const rt::Clock& clock = rt::real_clock(),
        Location where = std::source_location::current());

    // Both replace an earlier callback; installed before the task is handed to its loop.
    void set_new_summary_callback(NewSummaryCallback callback);
    void set_terminal_failure_callback(TerminalFailureCallback callback);

    // Starts the observer that records new text and wakes the task.
    Result<void> init(const TranscriptBackgroundEventSender<TranscriptSummarizeKey>& sender,
                      const TranscriptBackgroundSharedData& shared) override;
    // One running step: an intermediate summary when one is due (always once the loop is
    // finishing), then at most one merge of the hierarchy.
    Result<bool> task(TranscriptBackgroundSharedData& shared) override;
    // The last intermediate summary and the final summary, unless a terminal failure was
    // reported; settles its own failures.
    Result<void> final_task(TranscriptBackgroundSharedData& shared) override;

    // Summarises the text after the last summary when it reaches 300 s of session time past
    // it, when no new text came for 90 s, or when forced; answers the summary's text. A failed
    // step changes nothing, so the same text is tried again.
    Result<std::optional<std::string>> create_intermediate_summary_if_needed(
        const TranscriptInstanceRequests& instance, bool force,
        Location where = std::source_location::current());

    // One summary of `texts` by the model, not yet stored.
    Result<TranscriptSummaryV1> build_intermediate_summary(
        const std::vector<std::string>& texts, double global_start, double global_end,
        Location where = std::source_location::current());

    // Continues a session's running summary from the intermediate summaries stored in it;
    // stored summaries that cannot be reused are deleted and the summary starts over.
    Result<void> restore_persisted_state(const TranscriptInstanceRequests& instance,
                                         Location where = std::source_location::current());
    void reset_runtime_summary_state();
    void restore_runtime_state_from_intermediate_summaries(
        const std::vector<TranscriptDataV1>& transcriptions,
        const std::vector<TranscriptSummaryV1>& summaries);

    // Brings the stored intermediate summaries into line with the whole transcript, compacts
    // the hierarchy fully and stores the final summary made from its top; answers the stored
    // summary with its row id, none when there was nothing to summarise. A piece of the
    // transcript whose summary was cut by its bound is left out, counted in `cut` when given.
    Result<std::optional<TranscriptSummaryV1>> create_final_summary_with_hierarchy(
        const TranscriptInstanceRequests& instance, std::size_t* cut = nullptr,
        Location where = std::source_location::current());
    Result<IntermediateSummarySync> synchronize_intermediate_summaries_for_finalization(
        const TranscriptInstanceRequests& instance,
        Location where = std::source_location::current());

    // A new final summary of any session, live or finished, by a task of its own; announced
    // on the notification bus like the end-of-recording one. Every failure is returned.
    static Result<std::optional<TranscriptSummaryV1>> regenerate_final_summary_for_instance(
        SummarySaveDirectory save_directory, LLMEventSender llm_sender,
        const TranscriptInstanceRequests& instance,
        Location where = std::source_location::current());

    const SummaryHierarchy& hierarchy() const { return hierarchy_; }
    std::optional<std::int64_t> last_summarized_transcription_id() const {
        return last_summarized_transcription_id_;
    }
    double summarized_until() const { return summarized_until_.get(); }

  private:
    TranscriptSummarizeTask(SummarySaveDirectory save_directory, LLMEventSender llm_sender,
                            TaskAssigner llm_task_assigner,
                            std::optional<TranscriberBacklog> transcriber_backlog,
                            const rt::Clock& clock);

    bool idle_long_enough() const;
    void notify_new_summary(const TranscriptSummaryV1& summary) const;
    Result<void> run_final_phase(const TranscriptInstanceRequests& instance);

    SummarySaveDirectory save_directory_;
    LLMEventSender llm_sender_;
    TaskAssigner llm_task_assigner_;
    SummaryHierarchy hierarchy_;
    const rt::Clock* clock_;
    // The resume point: the newest transcription covered by an intermediate summary.
    std::optional<std::int64_t> last_summarized_transcription_id_;
    // Shared with the observer: session seconds covered so far, and when text last arrived.
    SharedValue<double> summarized_until_{0.0};
    SharedValue<rt::Instant> last_transcription_at_;
    NewSummaryCallback new_summary_callback_;
    // A summary step whose answer was cut is tried again by the next one; the second in a row
    // is reported.
    TerminalFailureReport failure_report_{2};
};

}  // namespace razuvod::engine
