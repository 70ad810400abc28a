#pragma once

#include <optional>
#include <utility>
#include <variant>

#include "engine/event_loop/task_assigner.hpp"
#include "runtime/mailbox.hpp"
#include "runtime/select.hpp"

// The typed parts of one loop task (its state, the receiving end of its queue, its lease
// counter and the event in hand) behind a few untyped calls, so that the loops' control flow
// and logging are compiled once, not once per service.
namespace razuvod::engine::detail {

// The mailbox flag a loop's lease counter raises on every change.
inline constexpr unsigned LEASE_COUNT_CHANGED = 0;

// What a loop took from its mailbox.
enum class Taken {
    Nothing,            // only when not waiting
    LeaseCountChanged,  // a lease was created or released
    Event,              // an event, now in hand
    Closed,             // every sender is gone and nothing is queued
};

class LoopParts {
  public:
    virtual ~LoopParts() = default;

    // The next message, waiting for one (stop-aware); with Pick::Biased a lease change wins
    // over a queued event, with Pick::Fair a random choice decides.
    virtual Taken take(rt::Pick pick) = 0;
    // As take, without waiting.
    virtual Taken try_take(rt::Pick pick) = 0;
    // Ready when a lease change or an event is waiting, or every sender is gone.
    virtual rt::Source queue_readable() const = 0;

    // Hands the event in hand to the state; true when the state ends the loop's service.
    virtual bool accept_taken() = 0;

    virtual TaskAssignerCounter& counter() = 0;
};

// The typed part shared by both loop kinds. Members are released in reverse order: the
// event in hand, the counter, the receiving end (which drops what is still queued), then the
// state.
template <class Event, class State, class Base>
class TypedLoopParts : public Base {
  public:
    TypedLoopParts(State state, rt::MailboxReceiver<Event> receiver)
        : state_(std::move(state)),
          receiver_(std::move(receiver)),
          counter_(receiver_.flag(LEASE_COUNT_CHANGED)) {}

    Taken take(rt::Pick pick) override { return keep(receiver_.recv(pick)); }

    Taken try_take(rt::Pick pick) override {
        auto message = receiver_.try_recv(pick);
        return message ? keep(std::move(*message)) : Taken::Nothing;
    }

    rt::Source queue_readable() const override { return receiver_.when_readable(); }

    bool accept_taken() override { return state_.accept(take_event(), receiver_, counter_); }

    TaskAssignerCounter& counter() override { return counter_; }

  protected:
    Event take_event() {
        Event event = std::move(*in_hand_);
        in_hand_.reset();
        return event;
    }

    State state_;
    rt::MailboxReceiver<Event> receiver_;
    TaskAssignerCounter counter_;

  private:
    Taken keep(rt::MailboxMessage<Event>&& message) {
        if (std::holds_alternative<rt::MailboxFlagRaised>(message)) {
            return Taken::LeaseCountChanged;
        }
        if (auto* event = std::get_if<Event>(&message)) {
            in_hand_.emplace(std::move(*event));
            return Taken::Event;
        }
        return Taken::Closed;
    }

    std::optional<Event> in_hand_;
};

}  // namespace razuvod::engine::detail
