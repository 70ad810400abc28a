#pragma once

// The application's hold on the LLM loops, kept in the managed state: one sender and one lease
// per model kind. An LLM loop ends only once every sender of it is gone, so the shutdown
// empties both maps before it waits for the loops.

#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>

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

// One look-up, insert or removal on either map, each under the map's lock alone: no lock is
// held while a loop request is awaited, and a replaced or removed value is released after the
// lock.

template <class Map>
bool holds(Map& map, models::AIModelType kind) {
    std::lock_guard lock(map.mutex);
    return map.by_model.contains(kind);
}

template <class Map>
auto copy_held(Map& map, models::AIModelType kind)
    -> std::optional<typename decltype(Map::by_model)::mapped_type> {
    std::lock_guard lock(map.mutex);
    const auto found = map.by_model.find(kind);
    if (found == map.by_model.end()) {
        return std::nullopt;
    }
    return found->second;
}

template <class Map>
auto take_held(Map& map, models::AIModelType kind)
    -> std::optional<typename decltype(Map::by_model)::mapped_type> {
    std::lock_guard lock(map.mutex);
    auto node = map.by_model.extract(kind);
    if (node.empty()) {
        return std::nullopt;
    }
    return std::move(node.mapped());
}

template <class Map>
void hold(Map& map, models::AIModelType kind, typename decltype(Map::by_model)::mapped_type value) {
    std::optional<typename decltype(Map::by_model)::mapped_type> replaced;
    std::lock_guard lock(map.mutex);
    auto [entry, inserted] = map.by_model.try_emplace(kind, std::move(value));
    if (!inserted) {
        replaced = std::exchange(entry->second, std::move(value));
    }
}

}  // namespace razuvod::app::llm
