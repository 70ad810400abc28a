#pragma once

// The payloads of the retrieval chat screen's two events, which only the front-end writes:
// the back-end provides their type descriptions.

#include <cstdint>
#include <string>

#include "events/event_name.hpp"
#include "json/json_form.hpp"

namespace razuvod::app::events {

// The chat screen has been set up; sent by the page with `ready` true.
struct RagChatLoadedEvent {
    RZ_UI_EVENT_NAMES(RagChatLoadedEvent);

    bool ready = false;

    static json::TypeDescription type_definition(json::TypeCatalogue& catalogue);
};

// A chat source is being dragged.
struct RagSourceDragEvent {
    RZ_UI_EVENT_NAMES(RagSourceDragEvent);

    std::int64_t source_id = 0;
    std::string source_name{};

    static json::TypeDescription type_definition(json::TypeCatalogue& catalogue);
};

}  // namespace razuvod::app::events
