#pragma once

#include <memory>

#include "commands/managed_state.hpp"
#include "events/event_sink.hpp"

namespace razuvod::app {

// What a command or a background task reaches the shell through: the application's managed
// values and the sink its UI events go to. Cheap to copy; tasks keep their own copy.
struct AppHandle {
    std::shared_ptr<ManagedState> state;
    std::shared_ptr<events::EventSink> event_sink;
};

}  // namespace razuvod::app
