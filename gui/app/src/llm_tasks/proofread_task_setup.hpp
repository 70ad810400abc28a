#pragma once

#include "engine/event_loop/llm/llm_event.hpp"
#include "engine/event_loop/task/transcript_background_task.hpp"
#include "error_stack/result.hpp"
#include "models/ai_model_type.hpp"
#include "recording_control/recording_start.hpp"

namespace razuvod::app::llm_tasks {

// Starts the recording's proofreading loop on the model the settings choose, with the proofread
// texts an earlier run stored already counted as done. Success also covers settings that want
// no proofreading. A model that cannot proofread fails with DisplayToUser before any loop is
// asked; any later failure drops what the set-up took, so no lease of it is left.
Result<void> setup_proofread_task(const LlmTaskContext& context);

// The part of the set-up after the model's loop is leased and started: the proofreading task
// on `llm` with the glossary and the stored proofreads, its failure event naming `model`, and
// its loop started from `state`. The summary set-up proofreads this way on its own model when
// the settings choose no proofreading mode.
Result<void> start_proofread_loop(
    const engine::LLMEventSender& llm, models::AIModelType model,
    engine::TranscriptBackgroundEventLoopState<engine::TranscriptProofreadKey> state,
    const LlmTaskContext& context);

}  // namespace razuvod::app::llm_tasks
