#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "commands/app_handle.hpp"
#include "events/ui_event.hpp"
#include "json/types/type_description.hpp"

namespace razuvod::app::events {

// What registering a payload type gives: its identity and the reference to its catalogue entry.
struct UiEventRegistration {
    UiEventTypeId identity;
    json::TypeDescription reference;
};

// Enters a payload type into the catalogue.
using RegisterUiEvent = UiEventRegistration (*)(json::TypeCatalogue& catalogue);

struct UiEventEntry {
    std::string_view type_name;
    UiEventTypeId identity;
    RegisterUiEvent register_type;
};

template <UiEvent T>
UiEventRegistration register_ui_event(json::TypeCatalogue& catalogue) {
    return {ui_event_type_id<T>(), T::type_definition(catalogue)};
}

// The UI event types by event name, walked in ascending byte order of the names.
class UiEventRegistry {
  public:
    using Entries = std::map<std::string, UiEventEntry, std::less<>>;

    template <UiEvent T>
    void add() {
        insert(T::NAME, {T::TYPE_NAME, ui_event_type_id<T>(), &register_ui_event<T>});
    }

    // A name already present stops the process: "Another event with name {} is already
    // registered!".
    void insert(std::string_view name, UiEventEntry entry);

    const Entries& entries() const { return entries_; }

    // Puts the registry into the managed state of `app` (once; a later mount adds to the first)
    // and adds every registered type under its write lock. Emitting needs it.
    void mount(const AppHandle& app) const;

  private:
    Entries entries_;
};

}  // namespace razuvod::app::events
