#pragma once

// The application's hold on the LLM loops, kept in the managed state: one sender and one lease
// per model kind. An LLM loop ends only once every sender of it is gone, so the shutdown
// empties both maps before it waits for the loops.

#include <mutex>
#include <unordered_map>

#include "commands/managed_state.hpp"
#include "engine/event_loop/llm/llm_event.hpp"
#include "engine/event_loop/task_assigner.hpp"
#include "models/ai_model_type.hpp"

namespace razuvod::app::llm {

// The senders of the LLM loops by model kind (command key "llmEventSender").
struct LlmEventSenders {
    std::mutex mutex;
    std::unordered_map<models::AIModelType, engine::LLMEventSender> by_model;
};

// The leases that keep each LLM loop serving, by model kind (command key "taskAssigner").
struct LlmTaskAssigner {
    std::mutex mutex;
    std::unordered_map<models::AIModelType, engine::TaskAssigner> by_model;
};

// Registers both maps empty; the LLM start-up fills them.
void manage_llm_maps(ManagedState& state);

}  // namespace razuvod::app::llm
