#include "engine/engine_slot.hpp"

#include <string_view>
#include <utility>

#include "error_stack/format.hpp"
#include "log/log.hpp"

namespace razuvod::engine {
namespace {

constexpr std::string_view TARGET = "razuvod_engine::engine";

struct SlotState {
    std::mutex mutex;
    std::optional<RazuvodEngine> engine;
};

SlotState& slot_state() {
    static SlotState* const state = new SlotState();
    return *state;
}

// The stored engine's collector, in a slot of its own, so that collecting never waits for the
// engine's lock (commands hold it while they wait for loops). Locked after the engine's lock,
// never before it.
struct CollectorSlot {
    std::mutex mutex;
    std::optional<RazuvodEngineErrorCollector> collector;
};

CollectorSlot& collector_slot() {
    static CollectorSlot* const slot = new CollectorSlot();
    return *slot;
}

void publish_collector(std::optional<RazuvodEngineErrorCollector> collector) {
    CollectorSlot& slot = collector_slot();
    std::optional<RazuvodEngineErrorCollector> previous;
    {
        std::lock_guard lock(slot.mutex);
        previous = std::exchange(slot.collector, std::move(collector));
    }
}

std::optional<RazuvodEngineErrorCollector> published_collector() {
    CollectorSlot& slot = collector_slot();
    std::lock_guard lock(slot.mutex);
    return slot.collector;
}

}  // namespace

EngineSlot::Guard EngineSlot::lock() const {
    SlotState& state = slot_state();
    return Guard(std::unique_lock(state.mutex), state.engine);
}

void EngineSlot::store(RazuvodEngine engine) const {
    SlotState& state = slot_state();
    std::optional<RazuvodEngine> previous;
    {
        std::lock_guard lock(state.mutex);
        publish_collector(engine.error_collector());
        previous = std::exchange(state.engine, std::move(engine));
    }
}

std::optional<RazuvodEngine> EngineSlot::take() const {
    SlotState& state = slot_state();
    std::lock_guard lock(state.mutex);
    publish_collector(std::nullopt);
    return std::exchange(state.engine, std::nullopt);
}

void RazuvodEngineErrorCollector::static_collect(ErrorStack error) {
    auto collector = published_collector();
    if (!collector) {
        RZ_ERROR(TARGET, "RazuvodEngine is not initialized, cannot collect error: {:?}", error);
        return;
    }
    collector->collect(std::move(error));
}

void RazuvodEngineErrorCollector::static_collect_sync(ErrorStack error) {
    // Collecting never waits, so synchronous code can use the same path.
    static_collect(std::move(error));
}

}  // namespace razuvod::engine
