#pragma once

// The short title a recording gets from its final summary while it still carries the title
// made from its creation time.

#include <string>

#include "commands/app_handle.hpp"
#include "engine/event_loop/llm/llm_event.hpp"
#include "error_stack/result.hpp"

namespace razuvod::app::llm_tasks {

// Asks `primary_sender`'s model (and, when it gives no answer, the Gemma4_E4B_IT loop) for a
// short Japanese title drawn from `summary` and stores it as the title of `session_id` in the
// history, but only while the session still has its default title; a title the user set, also
// while the model answered, is kept. Emits "transcript-history-updated-event" after storing.
// A skipped or failed generation is a success; only a failed write to the history is an error.
Result<void> generate_default_session_title_from_summary_if_needed(
    AppHandle app, std::string session_id, std::string summary,
    engine::LLMEventSender primary_sender);

}  // namespace razuvod::app::llm_tasks
