/*
 * Holds the checks and the hand-over behind events::emit: the payload type must be in the mounted
 * registry before anything is written, and the finished text then goes to the sink.
 */
#include "events/ui_event.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "events/mounted_ui_events.hpp"
#include "runtime/panic.hpp"

namespace razuvod::app::events {

void MountedUiEvents::add(std::span<const UiEventTypeId> types) {
    std::unique_lock lock(mutex_);
    types_.insert(types_.end(), types.begin(), types.end());
    // contains searches by halves and needs this order, so sorting happens under the same
    // exclusive lock as the insertion.
    std::ranges::sort(types_);
}

bool MountedUiEvents::contains(UiEventTypeId type) const {
    // A shared lock lets several emitting threads look up types at once.
    std::shared_lock lock(mutex_);
    return std::ranges::binary_search(types_, type);
}

namespace detail {

void require_registered(const AppHandle& app, UiEventTypeId type, std::string_view name) {
    // Missing managed state counts as a registry that is not mounted.
    const MountedUiEvents* mounted = app.state ? app.state->get<MountedUiEvents>() : nullptr;
    if (mounted == nullptr) {
        rt::fatal(fmt::format("UI event {} emitted before the event registry was mounted", name));
    }
    if (!mounted->contains(type)) {
        rt::fatal(fmt::format("UI event {} is not in the event registry", name));
    }
}

Result<void> deliver(const AppHandle& app, std::string_view name, std::string payload_json) {
    if (!app.event_sink) {
        rt::fatal(fmt::format("UI event {} emitted without an event sink", name));
    }
    return app.event_sink->emit(name, std::move(payload_json));
}

}  // namespace detail
}  // namespace razuvod::app::events
