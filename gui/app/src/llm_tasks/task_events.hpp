#pragma once

// The callbacks through which a recording's LLM tasks tell the page what they did. They never
// wait: each only builds its event and emits it.

#include "commands/app_handle.hpp"
#include "engine/event_loop/task/background_llm_failure.hpp"
#include "engine/event_loop/task/transcript_translate/transcript_translate_task.hpp"
#include "engine/slot_key.hpp"
#include "events/transcript_events.hpp"
#include "models/ai_model_type.hpp"

namespace razuvod::app::llm_tasks {

// Emits "transcript-llm-failure-event" for the task that stopped for good, with the error as
// convert_error_stack_to_command_error makes it (which also logs it); answers that kept being
// cut by their token bound are told as a sentence for the user (DisplayToUser). A failed emit
// is dropped: there is nothing left to tell.
engine::TerminalFailureCallback failure_event_callback(AppHandle app,
                                                       engine::TranscriptInstanceKey instance_key,
                                                       events::TranscriptLlmTaskKind task,
                                                       models::AIModelType model);

// Emits "transcript-variant-text-added-event" with `status` for each reported variant. A failed
// emit goes to the engine error collector, which shows it as an engine error.
engine::TranslationCallback variant_event_callback(AppHandle app,
                                                   engine::TranscriptInstanceKey instance_key,
                                                   events::TranslationStatus status);

}  // namespace razuvod::app::llm_tasks
