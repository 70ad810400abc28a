#pragma once

#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "runtime/oneshot_core.hpp"
#include "runtime/select.hpp"
#include "runtime/task_context.hpp"

namespace razuvod::rt {

// The reply's sender was dropped without answering (its loop or task ended first).
class OneshotRecvError {
  public:
    static std::string_view text() { return "reply channel closed"; }
    static std::string debug() { return "OneshotRecvError"; }
};

// A non-waiting receive found no reply yet, or the sender gone unanswered.
class OneshotTryRecvError {
  public:
    enum class Kind { Empty, Closed };

    explicit OneshotTryRecvError(Kind kind) : kind_(kind) {}

    bool is_empty() const { return kind_ == Kind::Empty; }
    bool is_closed() const { return kind_ == Kind::Closed; }

    std::string_view text() const {
        return is_empty() ? "reply not ready" : "reply channel closed";
    }
    std::string debug() const { return is_empty() ? "Empty" : "Closed"; }

  private:
    Kind kind_;
};

namespace detail {

template <class T>
struct OneshotState : OneshotCore {
    std::optional<T> value;  // guarded by mutex
};

}  // namespace detail

// Answers one request, once. Dropping it unanswered fails the receiver's wait.
template <class T>
class OneshotSender {
  public:
    explicit OneshotSender(std::shared_ptr<detail::OneshotState<T>> state)
        : state_(std::move(state)) {}

    OneshotSender(OneshotSender&&) noexcept = default;
    OneshotSender& operator=(OneshotSender&& other) noexcept {
        if (this != &other) {
            release();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    ~OneshotSender() { release(); }

    // Delivers the answer and uses the sender up. When the receiver is gone (or the sender
    // was used already) the value is handed back. Never waits.
    std::expected<void, T> send(T value) {
        if (!state_) {
            return std::unexpected(std::move(value));
        }
        auto state = std::move(state_);
        std::lock_guard lock(state->mutex);
        state->sender_alive = false;
        if (!state->receiver_alive) {
            state->on_sender_done();
            return std::unexpected(std::move(value));
        }
        state->value.emplace(std::move(value));
        state->value_set = true;
        state->on_sender_done();
        return {};
    }

    // Whether the receiver has gone, so nobody waits for the answer any more.
    bool is_closed() const {
        if (!state_) {
            return true;
        }
        std::lock_guard lock(state_->mutex);
        return !state_->receiver_alive;
    }

    // Ready when the receiver is gone. Requires an unused sender.
    Source when_closed() const { return state_->when_receiver_gone(); }

  private:
    void release() {
        if (!state_) {
            return;
        }
        {
            std::lock_guard lock(state_->mutex);
            state_->sender_alive = false;
            state_->on_sender_done();
        }
        state_.reset();
    }

    std::shared_ptr<detail::OneshotState<T>> state_;
};

// Waits for the one answer.
template <class T>
class OneshotReceiver {
  public:
    explicit OneshotReceiver(std::shared_ptr<detail::OneshotState<T>> state)
        : state_(std::move(state)) {}

    OneshotReceiver(OneshotReceiver&&) noexcept = default;
    OneshotReceiver& operator=(OneshotReceiver&& other) noexcept {
        if (this != &other) {
            release();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    ~OneshotReceiver() { release(); }

    // The answer, waiting for it; fails when the sender was dropped unanswered. Stop-aware.
    // Requires that the answer was not taken before.
    std::expected<T, OneshotRecvError> recv() {
        abort_point();
        for (;;) {
            auto taken = try_recv();
            if (taken) {
                return std::move(*taken);
            }
            if (taken.error().is_closed()) {
                return std::unexpected(OneshotRecvError{});
            }
            select_biased({when_ready()});
        }
    }

    // The answer if it is there, without waiting.
    std::expected<T, OneshotTryRecvError> try_recv() {
        std::lock_guard lock(state_->mutex);
        if (state_->value) {
            T value = std::move(*state_->value);
            state_->value.reset();
            return value;
        }
        return std::unexpected(OneshotTryRecvError(state_->sender_alive
                                                       ? OneshotTryRecvError::Kind::Empty
                                                       : OneshotTryRecvError::Kind::Closed));
    }

    // Ready when the answer is there or the sender is gone unanswered.
    Source when_ready() const { return state_->when_answered(); }

  private:
    void release() {
        if (!state_) {
            return;
        }
        std::optional<T> dropped;
        {
            std::lock_guard lock(state_->mutex);
            state_->receiver_alive = false;
            dropped.swap(state_->value);
            state_->on_receiver_gone();
        }
        state_.reset();
    }

    std::shared_ptr<detail::OneshotState<T>> state_;
};

// A one-shot reply pair:
//   auto [reply, answer] = Oneshot<Result<int>>();
template <class T>
struct Oneshot {
    Oneshot() : Oneshot(Adopt{}, std::make_shared<detail::OneshotState<T>>()) {}

    OneshotSender<T> sender;
    OneshotReceiver<T> receiver;

  private:
    struct Adopt {};
    Oneshot(Adopt, const std::shared_ptr<detail::OneshotState<T>>& state)
        : sender(state), receiver(state) {}
};

}  // namespace razuvod::rt
