/*
 * Returns what pick_llm_sender() finds while the slot's guard is held; an empty slot ends the
 * look-up before the guard is dereferenced.
 */
#include "facade/resolve_llm_sender.hpp"

#include "facade/engine_slot.hpp"
#include "services/event_loop/rag/llm_sender_resolver.hpp"

namespace razuvod::engine {

std::optional<LLMEventSender> resolve_llm_sender(const LlmSource& source,
                                                 AIModelType default_model) {
    const EngineSlot::Guard engine = RAZUVOD_ENGINE.lock();
    if (!engine) {
        return std::nullopt;
    }
    return pick_llm_sender(*engine, source, default_model);
}

}  // namespace razuvod::engine
