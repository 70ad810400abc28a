#pragma once

#include <optional>

#include "engine/event_loop/llm/llm_event.hpp"
#include "services/event_loop/rag/llm_source.hpp"

namespace razuvod::engine {

// The LLM loop of the engine in RAZUVOD_ENGINE that `source` asks for (pick_llm_sender), none
// without an engine. Holds the engine lock for the look-up only.
std::optional<LLMEventSender> resolve_llm_sender(const LlmSource& source,
                                                 AIModelType default_model);

}  // namespace razuvod::engine
