#pragma once

// The restart of a recording's LLM post-processing after a task gave up for good: the failed
// models' LLM loops are brought back and the summary, proofreading and translation tasks are
// built again with the current settings, skipping what the recording already stored.

#include <vector>

#include "commands/app_handle.hpp"
#include "commands/command_types.hpp"
#include "engine/slot_key.hpp"
#include "error/command_error.hpp"
#include "error_stack/result.hpp"
#include "models/ai_model_type.hpp"
#include "runtime/clock.hpp"
#include "settings/managed_settings.hpp"

namespace razuvod::app {

// Nothing happens for an empty list (repeats count once). Otherwise, holding the instance's
// post-processing lock (another restart or stop of the instance waits for it), under leases on
// the failed models' loops: the instance's post-processing loops are stopped (polled on
// `clock`), each failed model's loop is recovered, and, only when all recovered, the set-ups
// of the managed RecordingStartServices run one after another, each even when an earlier one
// failed, without a history session. An instance that is gone is NotInitialized
// "Transcript instance", a model without a loop NotInitialized "LLM", both before anything is
// stopped. Several failures of one step come back as one error, the first at its head.
Result<void> restart_llm_postprocess(ManagedSettings& settings, const AppHandle& app,
                                     engine::TranscriptInstanceKey instance_key,
                                     std::vector<models::AIModelType> failed_models,
                                     const rt::Clock& clock = rt::real_clock());

namespace commands::bodies {

CommandResult<Unit> transcript_restart_llm_postprocess(EngineSettings& engine_settings,
                                                       TranscriptInstanceKeyView instance_key,
                                                       List<AIModelType> failed_models,
                                                       AppHandle app_handle);

}  // namespace commands::bodies

}  // namespace razuvod::app
