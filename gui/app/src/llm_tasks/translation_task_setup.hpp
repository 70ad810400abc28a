#pragma once

#include "error_stack/result.hpp"
#include "recording_control/recording_start.hpp"

namespace razuvod::app::llm_tasks {

// Starts the recording's translation loop while translation is on, on the chosen model
// (TranslateGemma4B when none is), into the chosen language; translations an earlier run
// stored in that language are counted as done. Its progress and its final failure reach the
// page as events. A failure drops what the set-up took, so no lease of it is left.
Result<void> setup_translation_task(const LlmTaskContext& context);

}  // namespace razuvod::app::llm_tasks
