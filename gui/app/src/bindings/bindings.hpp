#pragma once

// What the front-end's typed client is generated from: the command signatures, the UI events
// and the catalogue of every named type they mention. The application never builds it; the
// build-time tool razuvod-bindings does.

#include <string>
#include <string_view>
#include <vector>

#include "commands/command_signature.hpp"
#include "json/types/type_catalogue.hpp"
#include "json/types/type_description.hpp"

namespace razuvod::app::bindings {

struct EventBinding {
    // "llm-stream-event"
    std::string name;
    // The payload type's name and the client's key for it: "LLMStreamEvent", "llmStreamEvent".
    std::string_view type_name;
    std::string key;
    // The payload type's catalogue entry.
    json::TypeDescription type;
};

struct Bindings {
    json::TypeCatalogue catalogue;
    std::vector<commands::CommandSignature> commands;
    // In ascending byte order of the event names.
    std::vector<EventBinding> events;
};

// The signatures first, then the events, into one catalogue.
Bindings collect_bindings();

// The bindings file: {"commands": […], "events": […], "types": […]}, indented by two spaces.
std::string bindings_json(const Bindings& bindings);

}  // namespace razuvod::app::bindings
