#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "runtime/select.hpp"
#include "runtime/task_context.hpp"
#include "runtime/watch_core.hpp"

namespace razuvod::rt {

// Every writing end of a watched value is gone (and no change is left unseen).
class WatchClosed {
  public:
    static std::string_view text() { return "channel closed"; }
    static std::string debug() { return "WatchClosed"; }
};

namespace detail {

template <class T>
struct WatchState : WatchCore {
    explicit WatchState(T initial) : value(std::move(initial)) {}
    T value;  // guarded by mutex
};

}  // namespace detail

template <class T>
class WatchReceiver;

// A writing end of a watched value. Copies share the value and are counted; a write always
// stores the value and advances the version, whether or not anyone reads it.
template <class T>
class WatchSender {
  public:
    explicit WatchSender(std::shared_ptr<detail::WatchState<T>> state) : state_(std::move(state)) {}

    WatchSender(const WatchSender& other) : state_(other.state_) {
        if (state_) {
            state_->add_sender();
        }
    }
    WatchSender(WatchSender&&) noexcept = default;
    WatchSender& operator=(const WatchSender& other) {
        if (this != &other) {
            *this = WatchSender(other);
        }
        return *this;
    }
    WatchSender& operator=(WatchSender&& other) noexcept {
        if (this != &other) {
            release();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    ~WatchSender() { release(); }

    // Replaces the value and wakes the readers.
    void send(T value) {
        std::lock_guard lock(state_->mutex);
        state_->value = std::move(value);
        ++state_->version;
        state_->on_changed();
    }

    // Changes the value in place under its lock (read-modify-write, such as a counter) and
    // wakes the readers. `change` must not wait or touch this watched value.
    template <class F>
    void modify(F&& change) {
        std::lock_guard lock(state_->mutex);
        std::forward<F>(change)(state_->value);
        ++state_->version;
        state_->on_changed();
    }

    T get() const {
        std::lock_guard lock(state_->mutex);
        return state_->value;
    }

    // A new reading end that has seen the current value.
    WatchReceiver<T> subscribe() const;

  private:
    void release() {
        if (state_) {
            state_->drop_sender();
            state_.reset();
        }
    }

    std::shared_ptr<detail::WatchState<T>> state_;
};

// A reading end of a watched value. It remembers the version it has seen; several writes
// between two waits are one change. A copy starts with the seen version of its original.
template <class T>
class WatchReceiver {
  public:
    WatchReceiver(std::shared_ptr<detail::WatchState<T>> state, std::uint64_t seen)
        : state_(std::move(state)), cursor_{state_.get(), seen} {}

    WatchReceiver(const WatchReceiver& other) : state_(other.state_) {
        std::lock_guard lock(state_->mutex);
        cursor_ = {state_.get(), other.cursor_.seen};
    }
    WatchReceiver(WatchReceiver&& other) noexcept
        : state_(std::move(other.state_)), cursor_{state_.get(), other.cursor_.seen} {}
    WatchReceiver& operator=(const WatchReceiver& other) {
        if (this != &other) {
            *this = WatchReceiver(other);
        }
        return *this;
    }
    WatchReceiver& operator=(WatchReceiver&& other) noexcept {
        state_ = std::move(other.state_);
        cursor_ = {state_.get(), other.cursor_.seen};
        return *this;
    }

    // Waits until the value has changed since this end last looked, then marks it seen.
    // Fails once every writing end is gone and no change is left unseen. Stop-aware.
    std::expected<void, WatchClosed> changed() {
        abort_point();
        for (;;) {
            {
                std::lock_guard lock(state_->mutex);
                if (state_->version != cursor_.seen) {
                    cursor_.seen = state_->version;
                    return {};
                }
                if (state_->senders == 0) {
                    return std::unexpected(WatchClosed{});
                }
            }
            select_biased({when_changed()});
        }
    }

    // Whether a change is unseen.
    bool has_changed() const {
        std::lock_guard lock(state_->mutex);
        return state_->version != cursor_.seen;
    }

    // The current value; does not mark it seen.
    T get() const {
        std::lock_guard lock(state_->mutex);
        return state_->value;
    }

    // The current value, marked seen.
    T get_and_mark_seen() {
        std::lock_guard lock(state_->mutex);
        cursor_.seen = state_->version;
        return state_->value;
    }

    // Ready when a change is unseen or every writing end is gone.
    Source when_changed() const { return cursor_.when_changed(); }

  private:
    std::shared_ptr<detail::WatchState<T>> state_;
    detail::WatchCursor cursor_;
};

template <class T>
WatchReceiver<T> WatchSender<T>::subscribe() const {
    std::lock_guard lock(state_->mutex);
    return WatchReceiver<T>(state_, state_->version);
}

// A watched value with one writing and one reading end to start with:
//   auto [finish_tx, finish_rx] = Watch<bool>(false);
template <class T>
struct Watch {
    explicit Watch(T initial)
        : Watch(Adopt{}, std::make_shared<detail::WatchState<T>>(std::move(initial))) {}

    WatchSender<T> sender;
    WatchReceiver<T> receiver;

  private:
    struct Adopt {};
    Watch(Adopt, const std::shared_ptr<detail::WatchState<T>>& state)
        : sender(state), receiver(state, 0) {}
};

}  // namespace razuvod::rt
