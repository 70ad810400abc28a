/*
 * Copies the retrieval loop's sender out of the engine slot, so callers can send without holding
 * its lock.
 */
#include "rag/rag_loop_sender.hpp"

#include "facade/engine_slot.hpp"

namespace razuvod::app::rag {

std::optional<engine::RagEventSender> copy_rag_loop_sender() {
    const engine::EngineSlot::Guard engine = engine::RAZUVOD_ENGINE.lock();
    if (!engine) {
        return std::nullopt;
    }
    return engine->rag();
}

}  // namespace razuvod::app::rag
