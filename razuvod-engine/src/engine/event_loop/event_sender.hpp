#pragma once

#include <cstddef>
#include <source_location>
#include <string_view>
#include <utility>

#include "error_stack/result.hpp"
#include "runtime/channel.hpp"
#include "runtime/oneshot.hpp"
#include "runtime/select.hpp"

namespace razuvod::engine {

// Every loop's queue holds this many events; a sender whose queue is full waits for room.
inline constexpr std::size_t EVENT_QUEUE_CAPACITY = 500;

// The per-loop data of a loop that has none.
struct NoData {
    bool operator==(const NoData&) const = default;
};

namespace detail {

// EngineError NotAvailable naming the service: the loop has stopped receiving.
ErrorStack not_available(std::string_view service, Location where);
// The loop dropped a request's reply unanswered.
ErrorStack reply_dropped(Location where);

}  // namespace detail

// The sending end of one loop's queue, with the per-loop data that travels with every copy.
// Copies share the queue and are cheap. A service offers its requests as functions over its
// sender, built on send() and request().
template <class Event, class Data = NoData>
class EventSender {
  public:
    using EventType = Event;

    EventSender(rt::Sender<Event> queue, Data data)
        : queue_(std::move(queue)), data_(std::move(data)) {}

    const Data& data() const { return data_; }

    // Whether the loop has stopped receiving, so every send fails.
    bool is_closed() const { return queue_.is_closed(); }
    // Ready once the loop has stopped receiving.
    rt::Source when_closed() const { return queue_.when_closed(); }
    // Requests queued and not yet taken by the loop.
    std::size_t waiting_event_count() const { return queue_.len(); }

    // Queues the event, waiting for room. When the loop has stopped receiving, the event is
    // dropped and the send fails with NotAvailable naming `service`.
    Result<void> send(Event event, std::string_view service,
                      Location where = std::source_location::current()) const {
        if (!queue_.send(std::move(event))) {
            return std::unexpected(detail::not_available(service, where));
        }
        return {};
    }

    // A request with a reply: makes a one-shot reply pair, queues the event that `make_event`
    // builds around the reply's sending half (waiting for room), then waits for the reply.
    // Fails with NotAvailable naming `service` when the loop has stopped receiving, and with
    // the runtime's receive error when the loop drops the reply unanswered; the handler's own
    // error comes back inside the reply. Every failure records `where`.
    template <class T, class MakeEvent>
    Result<T> request(std::string_view service, MakeEvent&& make_event,
                      Location where = std::source_location::current()) const {
        auto [reply, answer] = rt::Oneshot<Result<T>>();
        if (!queue_.send(std::forward<MakeEvent>(make_event)(std::move(reply)))) {
            return std::unexpected(detail::not_available(service, where));
        }
        auto answered = answer.recv();
        if (!answered) {
            return std::unexpected(detail::reply_dropped(where));
        }
        return add_caller(std::move(*answered), where);
    }

  private:
    // Sending leaves the Sender object itself unchanged and is safe from many threads.
    mutable rt::Sender<Event> queue_;
    Data data_;
};

// The sender of an instance loop (a transcript instance, an audio pipeline): its data is the
// per-instance data the loop was created with.
template <class Event, class Data>
using InstanceEventSender = EventSender<Event, Data>;

}  // namespace razuvod::engine
