#pragma once

// The interface of every UI event payload type and the one way the back-end sends UI events.
//
//     struct LLMStreamEndEvent {
//         RZ_UI_EVENT_NAMES(LLMStreamEndEvent);   // NAME is "llm-stream-end-event"
//         std::string stream_key;
//         static json::TypeDescription type_definition(json::TypeCatalogue& catalogue);
//     };
//     void write_json(json::Writer& writer, const LLMStreamEndEvent& event);
//
//     RZ_TRY(events::emit(app, LLMStreamEndEvent{.stream_key = key}));

#include <concepts>
#include <string>
#include <string_view>

#include "commands/app_handle.hpp"
#include "error_stack/result.hpp"
#include "events/event_name.hpp"
#include "json/json_form.hpp"
#include "json/types/type_description.hpp"  // the concepts check type_definition's result
#include "json/writer.hpp"

namespace razuvod::app::events {

// A payload type: its event name, fixed when the program is built, and its front-end type.
template <class T>
concept UiEvent = requires(json::TypeCatalogue& catalogue) {
    { T::TYPE_NAME } -> std::convertible_to<std::string_view>;
    { T::NAME } -> std::convertible_to<std::string_view>;
    { T::type_definition(catalogue) } -> std::same_as<json::TypeDescription>;
};

// A payload type that the back-end writes. The three declared only for the front-end's typed
// client and the one sent by a page only have no writer.
template <class T>
concept EmittableUiEvent = UiEvent<T> && requires(json::Writer& writer, const T& payload) {
    write_json(writer, payload);
};

// The identity of a payload type: a value that differs for every type.
using UiEventTypeId = const void*;

namespace detail {
template <class T>
inline constexpr char UI_EVENT_TYPE_KEY = 0;

// Stops the process, naming the event, unless the registry is mounted in `app`'s managed state
// and holds `type`.
void require_registered(const AppHandle& app, UiEventTypeId type, std::string_view name);
// Hands the written event to `app`'s event sink.
Result<void> deliver(const AppHandle& app, std::string_view name, std::string payload_json);
}  // namespace detail

template <class T>
UiEventTypeId ui_event_type_id() {
    return &detail::UI_EVENT_TYPE_KEY<T>;
}

// Sends `payload` to every listener of T::NAME, from any thread: looks the type up in the
// mounted registry (a type that is not there, or a registry not mounted yet, stops the process),
// writes the payload once on this thread, and returns the event sink's answer unchanged.
template <EmittableUiEvent T>
Result<void> emit(const AppHandle& app, const T& payload) {
    detail::require_registered(app, ui_event_type_id<T>(), T::NAME);
    std::string payload_json;
    json::Writer writer(payload_json);
    write_json(writer, payload);
    return detail::deliver(app, T::NAME, std::move(payload_json));
}

}  // namespace razuvod::app::events
