/*
 * Pushes watched values to the page from background tasks, one task per spawned forwarder. Both
 * public spawn functions go through one template and differ in the task's name and in the function
 * that turns a watched value into an event. The new task owns its handle, its receiver and that
 * function, so it does not depend on the caller's locals, and its join handle is left in `tasks`.
 * The worker's state is converted on the forwarder's task, not by whoever wrote it.
 */
#include "llm/llm_state_forwarders.hpp"

#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "error_stack/format.hpp"
#include "events/ui_event.hpp"
#include "llm/log_target.hpp"
#include "log/log.hpp"
#include "runtime/spawn.hpp"

namespace razuvod::app::llm {
namespace {

events::LLMProcessResourceUsage to_event_usage(
    const engine::llm::process::log::LLMProcessResourceUsage& usage) {
    events::LLMProcessResourceUsage converted{
        .cpu_memory_used = usage.cpu_memory_used,
        .cpu_usage = usage.cpu_usage,
        .ggml_devices = {},
    };
    converted.ggml_devices.reserve(usage.ggml_devices.size());
    for (const auto& device : usage.ggml_devices) {
        converted.ggml_devices.push_back({
            .ggml_device_index = device.ggml_device_index,
            .name = device.name,
            .backend = device.backend,
            .device_type = device.device_type,
            .memory_total = device.memory_total,
            .memory_used = device.memory_used,
        });
    }
    return converted;
}

// Emits one event per change until the watched value's writers are gone, or until an emit
// fails. The value is copied out before the emit, so the loop never waits for the page.
template <class T, class MakeEvent>
void forward_changes(const AppHandle& app, rt::WatchReceiver<T>& receiver,
                     const MakeEvent& make_event) {
    while (receiver.changed()) {
        // Marking the value seen makes the next changed() wait for a newer one: if the value goes
        // from 1 to 2 to 3 during one emit, the next round sends 3 alone.
        const auto event = make_event(receiver.get_and_mark_seen());
        if (auto emitted = events::emit(app, event); !emitted) {
            RZ_ERROR(LOG_TARGET, "Failed to emit {}; its forwarder ends: {}", event.NAME,
                     emitted.error());
            return;
        }
    }
}

template <class T, class MakeEvent>
void spawn_forwarder(std::string name, AppHandle app, rt::WatchReceiver<T> receiver,
                     MakeEvent make_event, BackgroundTasks& tasks) {
    // The lambda is mutable because waiting on the receiver needs non-const access to the task's
    // own copy.
    tasks.add(rt::spawn(std::move(name), [app = std::move(app), receiver = std::move(receiver),
                                          make_event = std::move(make_event)]() mutable {
        forward_changes(app, receiver, make_event);
    }));
}

}  // namespace

events::LLMProcessLogState to_event_state(const engine::LLMProcessLogState& state) {
    return std::visit(
        [](const auto& value) -> events::LLMProcessLogState {
            // The branch is chosen at compile time for each alternative: a plain state passes
            // through unchanged, and an alternative that to_event_usage cannot take stops the
            // build instead of being lost at run time.
            if constexpr (std::is_same_v<std::decay_t<decltype(value)>, engine::llm::LLMState>) {
                return {value};
            } else {
                return {to_event_usage(value)};
            }
        },
        state.value);
}

void spawn_llm_state_forwarder(AppHandle app, models::AIModelType kind,
                               engine::LLMStateReceiver receiver, BackgroundTasks& tasks) {
    // `kind` is captured by value because the function runs long after this call has returned.
    spawn_forwarder(
        "LLMStateForwarder", std::move(app), std::move(receiver),
        [kind](engine::llm::LLMState state) {
            return events::LLMStateEvent{kind, state};
        },
        tasks);
}

void spawn_llm_process_log_state_forwarder(AppHandle app, models::AIModelType kind,
                                           engine::LLMProcessLogStateReceiver receiver,
                                           BackgroundTasks& tasks) {
    spawn_forwarder(
        "LLMProcessLogStateForwarder", std::move(app), std::move(receiver),
        [kind](const engine::LLMProcessLogState& state) {
            return events::LLMProcessLogStateEvent{kind, to_event_state(state)};
        },
        tasks);
}

}  // namespace razuvod::app::llm
