#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

#include "engine/event_loop/glossary_loop.hpp"
#include "engine/event_loop/llm/llm_event.hpp"
#include "engine/event_loop/task/background_llm_failure.hpp"
#include "engine/event_loop/task/stored_variant_ids.hpp"
#include "engine/event_loop/task/transcript_background_task.hpp"
#include "engine/event_loop/task_assigner.hpp"
#include "engine/event_loop/transcript_instance.hpp"
#include "error_stack/result.hpp"

namespace razuvod::engine {

// The status message of a transcription whose input was kept as its proofread text.
inline constexpr std::string_view KEPT_INPUT_MESSAGE = "校正できなかったため、元の文のままです。";

// Proofreads a recording's transcriptions while it is recorded: each transcription without a
// stored proofread text, in the order they were spoken, optionally has its glossary terms
// repaired by the model, is proofread by the model and stored as the "proofread" text variant.
// The front-end learns of it through a status change before and after, and through the diff
// between the text it shows and the new proofread text. A transcription whose text the model's
// answers could not replace keeps its input as that variant, and its status ends as Error
// with KEPT_INPUT_MESSAGE rather than Final. One whose answers were cut by their bound fails
// alone: the pass goes on, and the task stops only after a run of such transcriptions
// (TerminalFailureReport).
class TranscriptProofreadTask final : public TranscriptBackgroundTaskImpl<TranscriptProofreadKey> {
  public:
    // Takes a lease on the LLM loop, held for the task's life. Without a glossary sender there
    // is no glossary pass; without group ids only ungrouped terms take part.
    static Result<TranscriptProofreadTask> create(
        LLMEventSender llm_sender, std::optional<GlossaryDatabaseEventSender> glossary_sender,
        std::optional<std::vector<std::int64_t>> glossary_group_ids,
        Location where = std::source_location::current());

    // Replaces the callback called when proofreading fails for good.
    void set_terminal_failure_callback(TerminalFailureCallback callback);

    // Takes the proofread texts stored for a resumed recording: they are the base of later
    // diffs, and their transcriptions are not proofread again.
    void restore_completed_proofreads(const TranscriptionVariantPairs& items);

    // Registers the proofread observer, which wakes the task for each new transcription.
    Result<void> init(const TranscriptBackgroundEventSender<TranscriptProofreadKey>& sender,
                      const TranscriptBackgroundSharedData& shared) override;
    // One pass; a failed pass ends the task, and so does a run of transcriptions whose answers
    // were cut.
    Result<bool> task(TranscriptBackgroundSharedData& shared) override;
    // One more pass, unless a terminal failure was reported.
    Result<void> final_task(TranscriptBackgroundSharedData& shared) override;

  private:
    TranscriptProofreadTask(TaskAssigner task_assigner, LLMEventSender llm_sender,
                            std::optional<GlossaryDatabaseEventSender> glossary_sender,
                            std::optional<std::vector<std::int64_t>> glossary_group_ids);

    Result<void> run_pass(const TranscriptBackgroundSharedData& shared);
    // Whether the model's answers were cut by their bound (the input was kept then).
    Result<bool> proofread(const TranscriptBackgroundSharedData& shared,
                           const TranscriptDataV1& transcription);
    // The texts the model proofreads: the segment texts, or one text with the glossary terms
    // repaired.
    Result<std::vector<std::string>> texts_to_proofread(const TranscriptDataV1& transcription);

    TaskAssigner task_assigner_;
    LLMEventSender llm_sender_;
    std::optional<GlossaryDatabaseEventSender> glossary_sender_;
    std::optional<std::vector<std::int64_t>> glossary_group_ids_;
    // The latest proofread text of each transcription proofread or restored, stored or not.
    std::map<std::int64_t, std::string> completed_proofreads_;
    StoredVariantIds stored_;
    // Where the next query starts: every transcription with a smaller id was stored when a
    // pass last saw it.
    std::int64_t query_from_ = 0;
    TerminalFailureReport failures_;
};

}  // namespace razuvod::engine
