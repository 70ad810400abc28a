#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <utility>
#include <variant>

#include "runtime/channel.hpp"
#include "runtime/random_pick.hpp"
#include "runtime/select.hpp"
#include "runtime/task_context.hpp"

namespace razuvod::rt {

// How a mailbox chooses when a flag and a request are both waiting.
enum class Pick {
    Biased,  // flags first (lowest index first), then requests
    Fair,    // a random choice between the two lanes
};

// What a mailbox delivers: a raised flag, a request, or the end (every sender gone,
// nothing queued, no flag raised).
struct MailboxFlagRaised {
    unsigned index;
    friend bool operator==(const MailboxFlagRaised&, const MailboxFlagRaised&) = default;
};
struct MailboxClosed {};
template <class Event>
using MailboxMessage = std::variant<MailboxFlagRaised, Event, MailboxClosed>;

// Raises one flag of a mailbox from any thread without waiting. Raising an already raised
// flag changes nothing (several raises before the loop looks are one). A flag handle does
// not keep the mailbox open, and raising after the receiver is gone does nothing.
class MailboxFlag {
  public:
    MailboxFlag() = default;
    MailboxFlag(std::shared_ptr<detail::QueueCore> core, unsigned index)
        : core_(std::move(core)), bit_(std::uint32_t{1} << index) {}

    void raise() const {
        if (!core_) {
            return;
        }
        std::lock_guard lock(core_->mutex);
        if (core_->receiver_alive) {
            core_->flags |= bit_;
            core_->on_flag_raised();
        }
    }

  private:
    std::shared_ptr<detail::QueueCore> core_;
    std::uint32_t bit_ = 0;
};

// The event loop's end of a mailbox: one lane of requests (a bounded queue fed by counted
// Senders) plus up to 32 control flags, all under one lock, so the loop waits for every
// source at once and loses none.
template <class Event>
class MailboxReceiver : public detail::ReceiverHold<Event> {
  public:
    static constexpr unsigned max_flags = 32;

    using detail::ReceiverHold<Event>::ReceiverHold;

    // A handle that raises flag `index` (below max_flags).
    MailboxFlag flag(unsigned index) const {
        if (index >= max_flags) {
            throw std::invalid_argument("mailbox flag index out of range");
        }
        return MailboxFlag(this->shared_state(), index);
    }

    // The next flag or request, waiting for one; MailboxClosed once every sender is gone and
    // nothing is left. A delivered flag is lowered. Stop-aware.
    MailboxMessage<Event> recv(Pick pick) {
        return *this->wait_for([this, pick] { return try_recv(pick); });
    }

    // As recv, without waiting: nothing when no flag, no request and no end is there.
    std::optional<MailboxMessage<Event>> try_recv(Pick pick) {
        using Message = std::optional<MailboxMessage<Event>>;
        detail::ChannelState<Event>& state = this->state();
        std::lock_guard lock(state.mutex);
        const bool has_flag = state.flags != 0;
        const bool has_event = state.length > 0;
        if (has_flag && (!has_event || pick == Pick::Biased || detail::random_index(2) == 0)) {
            const auto index = static_cast<unsigned>(std::countr_zero(state.flags));
            state.flags &= ~(std::uint32_t{1} << index);
            return Message(std::in_place, std::in_place_index<0>, MailboxFlagRaised{index});
        }
        if (has_event) {
            return Message(std::in_place, std::in_place_index<1>, state.pop());
        }
        if (state.closed_for_receiver()) {
            return Message(std::in_place, std::in_place_index<2>);
        }
        return std::nullopt;
    }
};

// An event loop's mailbox with a request lane of `capacity` events:
//   auto [tx, rx] = Mailbox<Event>(500);
// The senders are ordinary channel Senders: send waits for room, try_send never waits.
template <class Event>
struct Mailbox {
    explicit Mailbox(std::size_t capacity)
        : Mailbox(Adopt{}, std::make_shared<detail::ChannelState<Event>>(capacity)) {}

    Sender<Event> sender;
    MailboxReceiver<Event> receiver;

  private:
    struct Adopt {};
    Mailbox(Adopt, const std::shared_ptr<detail::ChannelState<Event>>& state)
        : sender(state), receiver(state) {}
};

}  // namespace razuvod::rt
