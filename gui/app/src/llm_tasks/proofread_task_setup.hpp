#pragma once

#include "error_stack/result.hpp"
#include "recording_control/recording_start.hpp"

namespace razuvod::app::llm_tasks {

// Starts the recording's proofreading loop on the model the settings choose, with the proofread
// texts an earlier run stored already counted as done. Success also covers settings that want
// no proofreading. A model that cannot proofread fails with DisplayToUser before any loop is
// asked; any later failure drops what the set-up took, so no lease of it is left.
Result<void> setup_proofread_task(const LlmTaskContext& context);

}  // namespace razuvod::app::llm_tasks
