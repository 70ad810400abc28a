#pragma once

// The front-end's LLM commands: a whole or streamed answer to one prompt, the default summary
// model, and stopping or recovering a model. The prompt commands make the application hold the
// model's loop (llm/llm_lease.hpp) until a stop command ends the hold; the engine slot is
// locked only for a sender look-up and the maps only for one look-up, insert or removal, never
// while a loop request is awaited.

#include "commands/command_types.hpp"
#include "error/command_error.hpp"
#include "llm/llm_maps.hpp"

namespace razuvod::app::commands::bodies {

// The model's whole answer to `message`, with `system_prompt` when given.
CommandResult<Text> llm_prompt_frontend(LlmEventSenders& llm_event_sender,
                                        LlmTaskAssigner& task_assigner, Text message,
                                        Opt<Text> system_prompt, AIModelType model);

// Streams the answer as UI events keyed by `stream_key` (llm/llm_stream.hpp); answers null
// once the loop has answered the stream request, or fails with the request's error. The
// events may arrive before or after the answer.
CommandResult<Unit> llm_stream_prompt_frontend(LlmEventSenders& llm_event_sender,
                                               LlmTaskAssigner& task_assigner, Text message,
                                               Opt<Text> system_prompt, AIModelType model,
                                               Text stream_key, AppHandle app_handle);

// Gemma4_E4B_IT, whatever the settings say.
AIModelType llm_get_default_summarize_model();

// Ends the application's hold on the model and stops the model's loop; without a loop, null.
CommandResult<Unit> llm_stop_frontend(LlmEventSenders& llm_event_sender,
                                      LlmTaskAssigner& task_assigner, AIModelType model);

// Ends the application's hold on the model and stops the model unless another holder of a
// lease keeps it, in which case the hold is taken again with a new lease. AlreadyStopped
// without a loop.
CommandResult<LLMStopOutcome> llm_stop_if_unused_frontend(LlmEventSenders& llm_event_sender,
                                                          LlmTaskAssigner& task_assigner,
                                                          AIModelType model);

// Makes the application hold the model (keeping a lease it holds already) and asks its loop for
// a full re-initialisation. NotInitialized "LLM" without an engine or a loop for the model.
CommandResult<Unit> llm_recover_frontend(LlmEventSenders& llm_event_sender,
                                         LlmTaskAssigner& task_assigner, AIModelType model);

}  // namespace razuvod::app::commands::bodies
