#pragma once

// The bodies of the content search, its progress reset and the session-folder command.

#include "commands/command_types.hpp"
#include "error/command_error.hpp"

namespace razuvod::app::commands::bodies {

// At most `max_results` sessions (50 when absent), newest first; progress texts go out as
// "transcript-search-progress-event" and a failed emission is ignored.
CommandResult<List<TranscriptTextSearchResult>> transcript_search_transcript_content(
    HistoryState& state, Text search_term, Opt<Usize> max_results, AppHandle app_handle);
// Sends the empty progress text.
CommandResult<Unit> transcript_clear_search_progress(AppHandle app_handle);
// Opens the session's recorded folder when it still exists; otherwise the folder under the
// output folder named after the session's start (or creation) time, to within two seconds, or
// else the output folder itself.
CommandResult<Unit> transcript_open_session_folder(HistoryState& state,
                                                   EngineSettings& engine_settings,
                                                   Text session_id);

}  // namespace razuvod::app::commands::bodies
