#pragma once

// The two tasks per LLM loop that push the loop's state and its worker's state to the page:
// "llm-state-event" and "llm-process-log-state-event". Each waits for a change of its watched
// value (nothing is sent before the first), emits the latest value (changes made meanwhile
// merge into it), and ends once the loop is gone. A failed emit is an internal fault: it ends
// that forwarder with an error line, and every other task goes on. The forwarders hold no
// sender of the loop, so they never keep it from ending at shutdown; their handles go into
// `tasks`.

#include "commands/app_handle.hpp"
#include "engine/event_loop/llm/llm_event.hpp"
#include "events/llm_events.hpp"
#include "initialize_engine/background_tasks.hpp"
#include "models/ai_model_type.hpp"

namespace razuvod::app::llm {

// The worker's state in its event form, device entries in the same order.
events::LLMProcessLogState to_event_state(const engine::LLMProcessLogState& state);

void spawn_llm_state_forwarder(AppHandle app, models::AIModelType kind,
                               engine::LLMStateReceiver receiver, BackgroundTasks& tasks);

void spawn_llm_process_log_state_forwarder(AppHandle app, models::AIModelType kind,
                                           engine::LLMProcessLogStateReceiver receiver,
                                           BackgroundTasks& tasks);

}  // namespace razuvod::app::llm
