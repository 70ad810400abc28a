#pragma once

// Reopens a past session as a live transcript instance: under the history's exclusive lock it
// checks that no session is active and that the session's database exists, makes the session
// the active one and opens its database; with that lock released it starts the instance's loop
// under the engine slot (the engine slot is never taken while the history lock is held). A
// failure after the session became active drops it again, and closes a loop already started.
// The front-end gets the instance's state once before the key is returned, and every later
// change from a detached forwarder.

#include "commands/command_types.hpp"
#include "error/command_error.hpp"

namespace razuvod::app::commands::bodies {

CommandResult<TranscriptInstanceKeyView> transcript_restore_transcript_session(
    HistoryState& state, Text session_id, AppHandle app_handle);

}  // namespace razuvod::app::commands::bodies
