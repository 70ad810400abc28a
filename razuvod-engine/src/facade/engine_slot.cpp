/*
 * Keeps at most one engine for the whole process behind a mutex, shared by all EngineSlot objects.
 * Storing or taking the engine also publishes or withdraws its error collector under the same
 * lock, so the two change together.
 */
#include "facade/engine_slot.hpp"

#include <string_view>
#include <utility>

namespace razuvod::engine {
namespace {

struct SlotState {
    std::mutex mutex;
    std::optional<RazuvodEngine> engine;
};

SlotState& slot_state() {
    // Never deleted, so the mutex and the engine stay usable by code that runs while the process
    // exits.
    static SlotState* const state = new SlotState();
    return *state;
}

}  // namespace

EngineSlot::Guard EngineSlot::lock() const {
    SlotState& state = slot_state();
    // The guard receives the lock already held, together with access to the slot, which may be
    // empty.
    return Guard(std::unique_lock(state.mutex), state.engine);
}

void EngineSlot::store(RazuvodEngine engine) const {
    SlotState& state = slot_state();
    // Declared outside the locked block so that a replaced engine is destroyed after the mutex is
    // released.
    std::optional<RazuvodEngine> previous;
    {
        std::lock_guard lock(state.mutex);
        // The collector must be read before the engine is moved into the slot.
        publish_error_collector(engine.error_collector());
        previous = std::exchange(state.engine, std::move(engine));
    }
}

std::optional<RazuvodEngine> EngineSlot::take() const {
    SlotState& state = slot_state();
    std::lock_guard lock(state.mutex);
    publish_error_collector(std::nullopt);
    return std::exchange(state.engine, std::nullopt);
}

}  // namespace razuvod::engine
