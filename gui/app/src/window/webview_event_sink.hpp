#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "events/event_sink.hpp"

namespace razuvod::app::shell {

// The window's event sink: a checked event is handed to `deliver`, which queues it for the
// pages on the main thread.
class WebviewEventSink final : public events::EventSink {
  public:
    using Deliver = std::function<void(std::string name, std::string payload_json)>;

    explicit WebviewEventSink(Deliver deliver) : deliver_(std::move(deliver)) {}

    Result<void> emit(std::string_view name, std::string payload_json) override;

  private:
    Deliver deliver_;
};

}  // namespace razuvod::app::shell
