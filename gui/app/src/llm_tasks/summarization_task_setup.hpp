#pragma once

#include <functional>
#include <string>

#include "commands/app_handle.hpp"
#include "engine/event_loop/llm/llm_event.hpp"
#include "error_stack/result.hpp"
#include "recording_control/recording_start.hpp"

namespace razuvod::app::llm_tasks {

// Gives the history session a title made from its final summary while it still has its default
// title; `primary` is the summary model's loop.
using DefaultTitleGenerator = std::function<Result<void>(
    AppHandle app, std::string session_id, std::string summary, engine::LLMEventSender primary)>;

// Starts the recording's summary loop while summaries are on, on the chosen model
// (Gemma4_E4B_IT when none is), resuming from the intermediate summaries stored for the
// recording when they still fit its transcript and deleting them otherwise. Every new summary
// reaches the page; a final one of a session in the history that is still open also starts
// `generate_title` as a task of its own, which keeps the instance and the model leased while
// it runs. When the settings hold no proofreading mode, the recording is also proofread on the
// summary model. Success also covers settings that want no summaries; a failure drops what the
// set-up took, except a summary loop already running when the proofreading part fails.
Result<void> setup_summarization_task(const LlmTaskContext& context,
                                      DefaultTitleGenerator generate_title);

// The same with the default-title generator of the history.
Result<void> setup_summarization_task(const LlmTaskContext& context);

}  // namespace razuvod::app::llm_tasks
