#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "events/event_sink.hpp"

namespace razuvod::app {

// One UI event as the shell delivered it.
struct EmittedEvent {
    std::string name;
    std::string payload_json;

    bool operator==(const EmittedEvent&) const = default;
};

// The event sink of the host without a window: it checks each name as a window's sink does
// and keeps the events in the order they were handed over.
class RecordingEventSink final : public events::EventSink {
  public:
    Result<void> emit(std::string_view name, std::string payload_json) override;

    // A copy of the events handed over so far.
    std::vector<EmittedEvent> emitted() const;
    // The payloads of the events of that name handed over so far, in order.
    std::vector<std::string> payloads(std::string_view name) const;

  private:
    mutable std::mutex mutex_;
    std::vector<EmittedEvent> emitted_;
};

}  // namespace razuvod::app
