#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "runtime/broadcast_core.hpp"
#include "runtime/select.hpp"
#include "runtime/task_context.hpp"

namespace razuvod::rt {

// A broadcast send found no receiver; the message travels inside.
template <class T>
class BroadcastSendError {
  public:
    explicit BroadcastSendError(T value) : value_(std::move(value)) {}

    T& value() & { return value_; }
    T&& value() && { return std::move(value_); }

    static std::string_view text() { return "channel closed"; }
    static std::string debug() { return "BroadcastSendError { .. }"; }

  private:
    T value_;
};

// A broadcast receive found every sender gone with nothing unread, or learned that the
// receiver fell behind and `missed()` messages were overwritten before it read them.
class BroadcastRecvError {
  public:
    static BroadcastRecvError closed() { return BroadcastRecvError(0); }
    static BroadcastRecvError lagged(std::uint64_t missed) { return BroadcastRecvError(missed); }

    bool is_closed() const { return missed_ == 0; }
    bool is_lagged() const { return missed_ != 0; }
    std::uint64_t missed() const { return missed_; }

    std::string text() const {
        return is_closed() ? "channel closed" : "channel lagged by " + std::to_string(missed_);
    }
    std::string debug() const {
        return is_closed() ? "Closed" : "Lagged(" + std::to_string(missed_) + ")";
    }

  private:
    explicit BroadcastRecvError(std::uint64_t missed) : missed_(missed) {}
    std::uint64_t missed_;
};

// A non-waiting broadcast receive found nothing unread.
class BroadcastTryRecvError {
  public:
    enum class Kind { Empty, Closed, Lagged };

    BroadcastTryRecvError(Kind kind, std::uint64_t missed) : kind_(kind), missed_(missed) {}

    bool is_empty() const { return kind_ == Kind::Empty; }
    bool is_closed() const { return kind_ == Kind::Closed; }
    bool is_lagged() const { return kind_ == Kind::Lagged; }
    std::uint64_t missed() const { return missed_; }

  private:
    Kind kind_;
    std::uint64_t missed_;
};

namespace detail {

template <class T>
struct BroadcastState : BroadcastCore {
    explicit BroadcastState(std::size_t requested_capacity)
        : BroadcastCore(requested_capacity), ring(capacity) {}

    std::vector<std::optional<T>> ring;  // guarded by mutex; slot = sequence % capacity
};

}  // namespace detail

template <class T>
class BroadcastReceiver;

// A sending end of a broadcast ring. Copies are counted. Sending never waits: a full ring
// overwrites its oldest message, and receivers that had not read it learn they lagged.
template <class T>
class BroadcastSender {
  public:
    explicit BroadcastSender(std::shared_ptr<detail::BroadcastState<T>> state)
        : state_(std::move(state)) {}

    BroadcastSender(const BroadcastSender& other) : state_(other.state_) {
        if (state_) {
            state_->add_sender();
        }
    }
    BroadcastSender(BroadcastSender&&) noexcept = default;
    BroadcastSender& operator=(const BroadcastSender& other) {
        if (this != &other) {
            *this = BroadcastSender(other);
        }
        return *this;
    }
    BroadcastSender& operator=(BroadcastSender&& other) noexcept {
        if (this != &other) {
            release();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    ~BroadcastSender() { release(); }

    // Publishes `value` to every current receiver and returns how many there are. Fails,
    // handing the value back, when there is no receiver at all.
    std::expected<std::size_t, BroadcastSendError<T>> send(T value) {
        std::lock_guard lock(state_->mutex);
        if (state_->receivers == 0) {
            return std::unexpected(BroadcastSendError<T>(std::move(value)));
        }
        state_->ring[state_->next_sequence % state_->capacity].emplace(std::move(value));
        ++state_->next_sequence;
        state_->on_changed();
        return state_->receivers;
    }

    // A new receiver that sees only messages sent from now on.
    BroadcastReceiver<T> subscribe() const;

    std::size_t receiver_count() const {
        std::lock_guard lock(state_->mutex);
        return state_->receivers;
    }

  private:
    void release() {
        if (state_) {
            state_->drop_sender();
            state_.reset();
        }
    }

    std::shared_ptr<detail::BroadcastState<T>> state_;
};

// A receiving end of a broadcast ring with its own read position.
template <class T>
class BroadcastReceiver {
  public:
    // Takes one receiver count the caller has already added.
    BroadcastReceiver(std::shared_ptr<detail::BroadcastState<T>> state, std::uint64_t next)
        : state_(std::move(state)), cursor_{state_.get(), next} {}

    BroadcastReceiver(BroadcastReceiver&& other) noexcept
        : state_(std::move(other.state_)), cursor_{state_.get(), other.cursor_.next} {}
    BroadcastReceiver& operator=(BroadcastReceiver&& other) noexcept {
        if (this != &other) {
            release();
            state_ = std::move(other.state_);
            cursor_ = {state_.get(), other.cursor_.next};
        }
        return *this;
    }
    ~BroadcastReceiver() { release(); }

    // The next message, waiting for one. When the receiver fell behind and messages were
    // overwritten, fails once with their count and continues with the oldest one still
    // held. Fails as closed once every sender is gone and nothing is unread. Stop-aware.
    std::expected<T, BroadcastRecvError> recv() {
        abort_point();
        for (;;) {
            auto taken = try_recv();
            if (taken) {
                return std::move(*taken);
            }
            if (taken.error().is_lagged()) {
                return std::unexpected(BroadcastRecvError::lagged(taken.error().missed()));
            }
            if (taken.error().is_closed()) {
                return std::unexpected(BroadcastRecvError::closed());
            }
            select_biased({when_readable()});
        }
    }

    // As recv, without waiting.
    std::expected<T, BroadcastTryRecvError> try_recv() {
        using Kind = BroadcastTryRecvError::Kind;
        std::lock_guard lock(state_->mutex);
        const std::uint64_t head = state_->next_sequence;
        if (cursor_.next == head) {
            return std::unexpected(
                BroadcastTryRecvError(state_->senders == 0 ? Kind::Closed : Kind::Empty, 0));
        }
        const std::uint64_t oldest = head > state_->capacity ? head - state_->capacity : 0;
        if (cursor_.next < oldest) {
            const std::uint64_t missed = oldest - cursor_.next;
            cursor_.next = oldest;
            return std::unexpected(BroadcastTryRecvError(Kind::Lagged, missed));
        }
        T value = *state_->ring[cursor_.next % state_->capacity];
        ++cursor_.next;
        return value;
    }

    // Ready when a message is unread or lost, or every sender is gone.
    Source when_readable() const { return cursor_.when_readable(); }

  private:
    void release() {
        if (state_) {
            std::lock_guard lock(state_->mutex);
            --state_->receivers;
        }
        state_.reset();
    }

    std::shared_ptr<detail::BroadcastState<T>> state_;
    detail::BroadcastCursor cursor_;
};

template <class T>
BroadcastReceiver<T> BroadcastSender<T>::subscribe() const {
    std::lock_guard lock(state_->mutex);
    ++state_->receivers;
    return BroadcastReceiver<T>(state_, state_->next_sequence);
}

// A broadcast ring that keeps the last `capacity` messages, rounded up to a power of two
// (100 keeps 128). Every receiver gets every message sent while it exists, unless it falls
// more than the ring's size behind:
//   auto [bus, first_receiver] = Broadcast<Notification>(100);
template <class T>
struct Broadcast {
    explicit Broadcast(std::size_t capacity)
        : Broadcast(Adopt{}, std::make_shared<detail::BroadcastState<T>>(capacity)) {}

    BroadcastSender<T> sender;
    BroadcastReceiver<T> receiver;

  private:
    struct Adopt {};
    Broadcast(Adopt, const std::shared_ptr<detail::BroadcastState<T>>& state)
        : sender(state), receiver(state, 0) {}
};

}  // namespace razuvod::rt
