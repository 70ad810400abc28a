/*
 * Collects event types under unique names, then hands their identities to the application's shared
 * MountedUiEvents, so a type has to be registered before the mount that should cover it.
 */
#include "events/ui_event_registry.hpp"

#include <memory>
#include <vector>

#include <fmt/format.h>

#include "events/mounted_ui_events.hpp"
#include "runtime/panic.hpp"

namespace razuvod::app::events {

void UiEventRegistry::insert(std::string_view name, UiEventEntry entry) {
    if (!entries_.emplace(std::string(name), entry).second) {
        rt::fatal(fmt::format("Another event with name {} is already registered!", name));
    }
}

void UiEventRegistry::mount(const AppHandle& app) const {
    // Managing a value only when none is there keeps the identities from an earlier mount; the
    // lookup further down then works in both cases.
    if (app.state->get<MountedUiEvents>() == nullptr) {
        app.state->manage(std::make_shared<MountedUiEvents>());
    }
    std::vector<UiEventTypeId> types;
    types.reserve(entries_.size());
    for (const auto& [name, entry] : entries_) {
        types.push_back(entry.identity);
    }
    app.state->get<MountedUiEvents>()->add(types);
}

}  // namespace razuvod::app::events
