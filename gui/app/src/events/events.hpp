#pragma once

#include "events/ui_event_registry.hpp"

namespace razuvod::app::events {

// The 32 UI event types of the application, by event name.
UiEventRegistry events();

}  // namespace razuvod::app::events
