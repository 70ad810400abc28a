#pragma once

#include <cstddef>
#include <deque>
#include <expected>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "runtime/channel_error.hpp"
#include "runtime/clock.hpp"
#include "runtime/queue_core.hpp"
#include "runtime/select.hpp"
#include "runtime/task_context.hpp"

namespace razuvod::rt {

namespace detail {

template <class T>
struct ChannelState : QueueCore {
    using QueueCore::QueueCore;

    std::deque<T> items;  // guarded by mutex

    // With `mutex` held.
    void push(T&& value) {
        items.push_back(std::move(value));
        ++length;
        on_pushed();
    }

    // With `mutex` held and an item queued.
    T pop() {
        T value = std::move(items.front());
        items.pop_front();
        --length;
        on_popped();
        return value;
    }

    // The receiver has gone: senders fail from now on, and queued items are destroyed
    // (outside the lock, as their destructors may use other channels, for example to fail
    // a reply a caller waits for).
    void drop_receiver() {
        std::deque<T> dropped;
        {
            std::lock_guard lock(mutex);
            receiver_alive = false;
            dropped.swap(items);
            length = 0;
            flags = 0;
            on_receiver_gone();
        }
    }
};

// The receiving end's hold on a queue, shared by Receiver and MailboxReceiver: moving hands the
// hold over; dropping it closes the queue for the senders and destroys what is still queued.
template <class T>
class ReceiverHold {
  public:
    explicit ReceiverHold(std::shared_ptr<ChannelState<T>> state) : state_(std::move(state)) {}

    ReceiverHold(ReceiverHold&&) noexcept = default;
    ReceiverHold& operator=(ReceiverHold&& other) noexcept {
        if (this != &other) {
            release();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    ~ReceiverHold() { release(); }

    // Items queued now.
    std::size_t len() const {
        std::lock_guard lock(state_->mutex);
        return state_->length;
    }

    // Ready when something can be received or every sender is gone.
    Source when_readable() const { return state_->when_readable(); }

  protected:
    ChannelState<T>& state() const { return *state_; }
    const std::shared_ptr<ChannelState<T>>& shared_state() const { return state_; }

    // Calls `attempt` (which takes the lock itself) until it gives something, waiting for the
    // queue between calls; nothing once `deadline` on `clock` passes first (no deadline: no
    // limit). Stop-aware.
    template <class Attempt>
    auto wait_for(Attempt attempt, const Clock* clock = nullptr,
                  std::optional<Instant> deadline = std::nullopt) -> decltype(attempt()) {
        abort_point();
        for (;;) {
            if (auto got = attempt()) {
                return got;
            }
            if (!deadline) {
                select_biased({when_readable()});
            } else if (select_biased({when_readable(), when_reached(*clock, *deadline)}) == 1) {
                return std::nullopt;
            }
        }
    }

  private:
    void release() {
        if (state_) {
            state_->drop_receiver();
            state_.reset();
        }
    }

    std::shared_ptr<ChannelState<T>> state_;
};

}  // namespace detail

// The sending end of a bounded queue. Copies share the queue and are counted: when the last
// one is gone, the receiver drains what is queued and then sees the queue closed.
template <class T>
class Sender {
  public:
    explicit Sender(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}

    Sender(const Sender& other) : state_(other.state_) {
        if (state_) {
            state_->add_sender();
        }
    }
    Sender(Sender&& other) noexcept = default;
    Sender& operator=(const Sender& other) {
        if (this != &other) {
            *this = Sender(other);
        }
        return *this;
    }
    Sender& operator=(Sender&& other) noexcept {
        if (this != &other) {
            release();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    ~Sender() { release(); }

    // Queues `value`, waiting while the queue is full. Fails, handing the value back, only
    // when the receiver is gone. Stop-aware.
    std::expected<void, SendError<T>> send(T value) {
        abort_point();
        for (;;) {
            {
                std::lock_guard lock(state_->mutex);
                if (!state_->receiver_alive) {
                    return std::unexpected(SendError<T>(std::move(value)));
                }
                if (state_->has_room()) {
                    state_->push(std::move(value));
                    return {};
                }
            }
            select_biased({state_->when_writable()});
        }
    }

    // Queues `value` without waiting: for callbacks that must never block.
    std::expected<void, TrySendError<T>> try_send(T value) {
        std::lock_guard lock(state_->mutex);
        if (!state_->receiver_alive) {
            return std::unexpected(
                TrySendError<T>(TrySendError<T>::Kind::Closed, std::move(value)));
        }
        if (!state_->has_room()) {
            return std::unexpected(TrySendError<T>(TrySendError<T>::Kind::Full, std::move(value)));
        }
        state_->push(std::move(value));
        return {};
    }

    // Whether the receiver is gone, so every send fails.
    bool is_closed() const {
        std::lock_guard lock(state_->mutex);
        return !state_->receiver_alive;
    }

    // Items queued now and not yet received.
    std::size_t len() const {
        std::lock_guard lock(state_->mutex);
        return state_->length;
    }

    // Ready when the receiver is gone.
    Source when_closed() const { return state_->when_receiver_gone(); }

  private:
    void release() {
        if (state_) {
            state_->drop_sender();
            state_.reset();
        }
    }

    std::shared_ptr<detail::ChannelState<T>> state_;
};

// The receiving end of a bounded queue; one per queue. Dropping it closes the queue for the
// senders and destroys what is still queued.
template <class T>
class Receiver : public detail::ReceiverHold<T> {
  public:
    using detail::ReceiverHold<T>::ReceiverHold;

    // The next item, waiting for one; fails once every sender is gone and nothing is
    // queued. Stop-aware.
    std::expected<T, RecvError> recv() { return *this->wait_for(take_or_end(RecvError{})); }

    // The next item if one is queued, without waiting.
    std::expected<T, TryRecvError> try_recv() {
        if (auto got = take_or_end(TryRecvError(TryRecvError::Kind::Closed))()) {
            return *std::move(got);
        }
        return std::unexpected(TryRecvError(TryRecvError::Kind::Empty));
    }

    // As recv, waiting at most `timeout` on `clock`; a timeout that cannot be represented
    // as a deadline means no limit.
    std::expected<T, RecvTimeoutError> recv_timeout(const Clock& clock, Duration timeout) {
        auto got = this->wait_for(take_or_end(RecvTimeoutError(RecvTimeoutError::Kind::Closed)),
                                  &clock, clock.deadline_after(timeout));
        if (!got) {
            return std::unexpected(RecvTimeoutError(RecvTimeoutError::Kind::Timeout));
        }
        return *std::move(got);
    }

    // Whether every sender is gone (items may still be queued).
    bool senders_gone() const {
        std::lock_guard lock(this->state().mutex);
        return this->state().closed_for_receiver();
    }

  private:
    // An attempt that takes the next item, or gives `end` once every sender is gone and nothing
    // is queued; nothing while the queue is merely empty.
    template <class E>
    auto take_or_end(E end) {
        return [this, end]() -> std::optional<std::expected<T, E>> {
            std::lock_guard lock(this->state().mutex);
            if (this->state().length > 0) {
                return this->state().pop();
            }
            if (this->state().closed_for_receiver()) {
                return std::unexpected(end);
            }
            return std::nullopt;
        };
    }
};

// A bounded multi-producer, single-consumer queue of `capacity` items (at least 1):
//   auto [tx, rx] = Channel<Event>(500);
template <class T>
struct Channel {
    explicit Channel(std::size_t capacity)
        : Channel(Adopt{}, std::make_shared<detail::ChannelState<T>>(capacity)) {}

    Sender<T> sender;
    Receiver<T> receiver;

  private:
    struct Adopt {};
    Channel(Adopt, const std::shared_ptr<detail::ChannelState<T>>& state)
        : sender(state), receiver(state) {}
};

// The sending end of an unbounded queue: sending never waits.
template <class T>
class UnboundedSender {
  public:
    explicit UnboundedSender(Sender<T> inner) : inner_(std::move(inner)) {}

    // Queues `value`; fails, handing it back, only when the receiver is gone.
    std::expected<void, SendError<T>> send(T value) {
        auto sent = inner_.try_send(std::move(value));
        if (!sent) {
            return std::unexpected(SendError<T>(std::move(sent.error()).value()));
        }
        return {};
    }

    bool is_closed() const { return inner_.is_closed(); }
    Source when_closed() const { return inner_.when_closed(); }

  private:
    Sender<T> inner_;
};

// An unbounded multi-producer, single-consumer queue:
//   auto [tx, rx] = UnboundedChannel<Event>();
template <class T>
struct UnboundedChannel {
    UnboundedChannel() : UnboundedChannel(Channel<T>(std::numeric_limits<std::size_t>::max())) {}

    UnboundedSender<T> sender;
    Receiver<T> receiver;

  private:
    explicit UnboundedChannel(Channel<T>&& channel)
        : sender(std::move(channel.sender)), receiver(std::move(channel.receiver)) {}
};

}  // namespace razuvod::rt
