/*
 * Keeps the delivered events in one list behind a mutex, so events may be handed over and read
 * from different threads.
 */
#include "events/recording_event_sink.hpp"

#include <utility>

namespace razuvod::app {

Result<void> RecordingEventSink::emit(std::string_view name, std::string payload_json) {
    // Checked before the lock and the store, so a refused name leaves no entry.
    RZ_TRY(events::check_event_name(name));
    std::lock_guard lock(mutex_);
    emitted_.push_back({std::string(name), std::move(payload_json)});
    return {};
}

std::vector<EmittedEvent> RecordingEventSink::emitted() const {
    std::lock_guard lock(mutex_);
    return emitted_;
}

// Matches the whole name exactly; the result is empty when nothing matches.
std::vector<std::string> RecordingEventSink::payloads(std::string_view name) const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> found;
    for (const EmittedEvent& event : emitted_) {
        if (event.name == name) {
            found.push_back(event.payload_json);
        }
    }
    return found;
}

}  // namespace razuvod::app
