#pragma once

// The bodies of the two diagnostic commands: plain-text reports of one session's history row and
// database, and of the ten newest sessions. Both hold the history's shared lock until they
// return and change nothing.

#include "commands/command_types.hpp"
#include "error/command_error.hpp"

namespace razuvod::app::commands::bodies {

// An unknown session, a missing path or file and a database that cannot be opened are told in
// the text; a failed read of the history or of an opened database is the command's error.
CommandResult<Text> transcript_debug_transcript_data(HistoryState& state, Text session_id);
CommandResult<Text> transcript_debug_all_sessions_summary(HistoryState& state);

}  // namespace razuvod::app::commands::bodies
