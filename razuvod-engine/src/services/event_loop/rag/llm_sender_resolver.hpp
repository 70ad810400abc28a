#pragma once

#include <functional>
#include <optional>
#include <variant>

#include "engine/event_loop/llm/llm_event.hpp"
#include "services/event_loop/rag/llm_source.hpp"

namespace razuvod::engine {

// Finds the LLM loop a query transformer asks with `source`, `default_model` being the
// transformer's own default; none when there is no such loop. The engine's resolver is
// resolve_llm_sender (facade/resolve_llm_sender.hpp), which holds RAZUVOD_ENGINE for the
// look-up only, never across the model call.
using LlmSenderResolver = std::function<std::optional<LLMEventSender>(const LlmSource& source,
                                                                      AIModelType default_model)>;

// The look-up rule over `loops`, which offers llm_event_sender(kind) and
// first_llm_event_sender() (the loop of the smallest kind, none without loops): a named model
// gets exactly its loop, with no fallback; no model named gets the default model's loop, else
// the first loop.
template <class Loops>
std::optional<LLMEventSender> pick_llm_sender(const Loops& loops, const LlmSource& source,
                                              AIModelType default_model) {
    if (const auto* named = std::get_if<LlmSource::Model>(&source.value)) {
        return loops.llm_event_sender(named->model);
    }
    if (auto found = loops.llm_event_sender(default_model)) {
        return found;
    }
    return loops.first_llm_event_sender();
}

}  // namespace razuvod::engine
