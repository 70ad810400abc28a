#pragma once

// For tests: a service loop stand-in that answers the requests of its queue with a handler.

#include <functional>
#include <optional>
#include <utility>

#include "engine/event_loop/event_sender.hpp"
#include "runtime/channel.hpp"
#include "runtime/join_handle.hpp"
#include "runtime/spawn.hpp"

namespace razuvod::engine::testing {

// A task that hands every request of its queue to `handler`.
template <class Event>
class FakeService {
  public:
    explicit FakeService(std::function<void(Event)> handler) {
        rt::Channel<Event> channel(EVENT_QUEUE_CAPACITY);
        sender_.emplace(std::move(channel.sender), NoData{});
        task_ = rt::spawn("FakeService", [receiver = std::move(channel.receiver),
                                          handler = std::move(handler)]() mutable {
            while (auto event = receiver.recv()) {
                handler(std::move(*event));
            }
        });
    }
    // Copies of the sender may outlive the service; the task is stopped, not drained.
    ~FakeService() {
        sender_.reset();
        task_.abort();
        static_cast<void>(task_.join());
    }

    FakeService(const FakeService&) = delete;
    FakeService& operator=(const FakeService&) = delete;

    const EventSender<Event>& sender() const { return *sender_; }

  private:
    std::optional<EventSender<Event>> sender_;
    rt::JoinHandle<void> task_;
};

}  // namespace razuvod::engine::testing
