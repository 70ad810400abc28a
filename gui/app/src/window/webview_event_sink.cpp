/*
 * Gates page events by name before delivery.
 */
#include "window/webview_event_sink.hpp"

namespace razuvod::app::shell {

Result<void> WebviewEventSink::emit(std::string_view name, std::string payload_json) {
    // Must precede delivery: the name later enters script text unescaped.
    RZ_TRY(events::check_event_name(name));
    deliver_(std::string(name), std::move(payload_json));
    return {};
}

}  // namespace razuvod::app::shell
