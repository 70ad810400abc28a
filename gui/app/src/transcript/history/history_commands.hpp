#pragma once

// The bodies of the history commands: the list, the newest sessions, the totals and the detail
// under the history's shared lock; renaming, deletion and maintenance under its exclusive lock.
// Renaming and deletion tell the front-end to reload the history while still holding the lock;
// a failed emission is logged and does not fail them.

#include "commands/command_types.hpp"
#include "error/command_error.hpp"

namespace razuvod::app::commands::bodies {

CommandResult<TranscriptHistorySearchResult> transcript_get_history_list(
    HistoryState& state, TranscriptHistoryQueryView query);
CommandResult<Opt<TranscriptHistoryEntryView>> transcript_get_history_detail(HistoryState& state,
                                                                             Text session_id);
CommandResult<TranscriptHistoryStatisticsView> transcript_get_history_statistics(
    HistoryState& state);
CommandResult<List<TranscriptHistoryEntryView>> transcript_get_recent_history(HistoryState& state,
                                                                              I64 limit);
// With `delete_files` the session's folders go as well, unless the session is active.
CommandResult<Unit> transcript_delete_history(HistoryState& state, Text session_id,
                                              bool delete_files, AppHandle app_handle);
CommandResult<Unit> transcript_optimize_history_database(HistoryState& state);
// The title is trimmed; it must not be empty, and as received must be under 256 UTF-8 bytes.
CommandResult<Unit> transcript_update_history_title(HistoryState& state, Text session_id,
                                                    Text new_title, AppHandle app_handle);
CommandResult<bool> transcript_has_active_session(HistoryState& state);
// The sessions the last run left unfinished, found at this start: the first call answers them,
// later ones nothing.
CommandResult<List<InterruptedSessionView>> transcript_take_interrupted_sessions(
    HistoryState& state);

}  // namespace razuvod::app::commands::bodies
