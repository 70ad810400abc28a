#pragma once

// The commands on a session's summaries: a new final summary of a loaded instance or of a past
// session, with a title drawn from it while the session keeps its default title, and the save
// of a summary the user edited.

#include <functional>
#include <optional>
#include <string>

#include "commands/app_handle.hpp"
#include "commands/command_types.hpp"
#include "engine/event_loop/llm/llm_event.hpp"
#include "engine/event_loop/task/transcript_summarize/summary_saving.hpp"
#include "engine/event_loop/transcript_instance.hpp"
#include "error/command_error.hpp"
#include "error_stack/result.hpp"
#include "transcript_data/data/transcript_summary.hpp"

namespace razuvod::app {

// What the regenerate commands hand the work to; managed, the summary task's by default.
struct SummaryRegenerationServices {
    // Makes and stores the instance's final summary anew, writing its files into the folder
    // when one is given; the stored summary, none when there was nothing to summarise.
    using Regenerate = std::function<Result<std::optional<engine::TranscriptSummaryV1>>(
        engine::SummarySaveDirectory save_directory, engine::LLMEventSender llm,
        const engine::TranscriptInstanceEventSender& instance)>;
    // Titles the history session from its summary while it keeps its default title.
    using GenerateTitle = std::function<Result<void>(
        AppHandle app, std::string session_id, std::string summary, engine::LLMEventSender llm)>;

    Regenerate regenerate_final_summary;
    // Empty: sessions keep their titles.
    GenerateTitle generate_title;

    // The summary task's regeneration, and no title (the window's set-up installs it).
    static SummaryRegenerationServices system();
};

namespace commands::bodies {

// Regenerates the final summary of the loaded instance `key` with the summary model's LLM
// loop (DisplayToUser "LLM sender not found" without one), titles its session, and sends
// "transcript-summary-event". No summary: nothing is sent. The engine is locked only for the
// look-ups; a failed title goes to the engine error collector.
CommandResult<Unit> transcript_instance_regenerate_final_summary(EngineSettings& engine_settings,
                                                                 TranscriptInstanceKeyView key,
                                                                 AppHandle app_handle);

// The same for a past session: refused while any session is active (SessionStillActive) and
// for a session without its database (SessionNotFound). Its database is opened as a temporary
// instance without a save folder, which is closed before the outcome counts; then
// "transcript-history-updated-event" follows in every successful case.
CommandResult<Unit> transcript_regenerate_final_summary_by_session_id(
    HistoryState& state, EngineSettings& engine_settings, Text session_id, AppHandle app_handle);

// Stores the edited summary `summary_id` (none: the session's final summary, when `is_final`)
// and rewrites its files in the session folder; the database save stands whatever the files
// do, which `fileSync` tells.
CommandResult<SummarySaveResult> transcript_instance_upsert_summary(HistoryState& state,
                                                                    TranscriptInstanceKeyView key,
                                                                    Opt<I64> summary_id,
                                                                    Text summary, bool is_final);

}  // namespace commands::bodies

}  // namespace razuvod::app
