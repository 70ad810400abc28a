#pragma once

// The commands over a recording's summarize loop: whether one is open for the instance, and
// cancelling its running summary, section or final. The engine is locked only for the look-up; a
// stale instance key is no error, it simply finds no loop.

#include "commands/command_types.hpp"
#include "error/command_error.hpp"

namespace razuvod::app::commands::bodies {

// Whether an open summarize loop serves the instance.
CommandResult<bool> transcript_is_summarize_task_exists(TranscriptInstanceKeyView key);

// Stops the instance's final summary being made again (at its next wait) and queues a cancel
// request on its summarize loop, if there is one; null means queued, not that the summary has
// stopped. A loop closed after the look-up fails with NotAvailable
// "TranscriptSummarize".
CommandResult<Unit> transcript_cancel_summarize(TranscriptInstanceKeyView key);

}  // namespace razuvod::app::commands::bodies
