#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "runtime/waiter.hpp"

namespace razuvod::rt {

using Duration = std::chrono::nanoseconds;
using Instant = std::chrono::steady_clock::time_point;

namespace detail {
struct DeadlineAccess;
}

// The source of time for deadlines and sleeps. Code that waits for time takes a Clock so
// that tests can drive it with FakeClock instead of sleeping.
class Clock {
  public:
    virtual ~Clock() = default;

    virtual Instant now() const = 0;

    // The instant `timeout` from now, or nothing when it cannot be represented (callers
    // then wait without a time limit).
    std::optional<Instant> deadline_after(Duration timeout) const;

  private:
    friend struct detail::DeadlineAccess;

    // A thread waiting for `deadline` of this clock registers here; the clock notifies it
    // when time moves in a way the thread cannot see by itself.
    virtual void attach(detail::WaitNode& node, Instant deadline) const = 0;
    virtual void detach(detail::WaitNode& node) const = 0;

    // The monotonic instant at which a thread waiting for `deadline` must wake by itself,
    // when this clock follows real time.
    virtual std::optional<std::chrono::steady_clock::time_point> wake_time(
        Instant deadline) const = 0;
};

// Monotonic real time.
class RealClock final : public Clock {
  public:
    Instant now() const override;

  private:
    void attach(detail::WaitNode& node, Instant deadline) const override;
    void detach(detail::WaitNode& node) const override;
    std::optional<std::chrono::steady_clock::time_point> wake_time(Instant deadline) const override;
};

// The process-wide real clock, for production code that needs a Clock&.
const Clock& real_clock();

// Time that moves only when a test advances it; deadlines of waiting threads fire then.
class FakeClock final : public Clock {
  public:
    explicit FakeClock(Instant start = Instant{});

    Instant now() const override;

    // Moves time forward and wakes every thread waiting for a deadline of this clock.
    void advance(Duration step);

    // Blocks the caller until at least `count` threads are waiting for a deadline of this
    // clock that has not passed, so a test advances time only once the sleeper it drives is in
    // place. A thread whose deadline an advance has reached no longer counts, even before it
    // has run again.
    void wait_for_sleepers(std::size_t count) const;

  private:
    void attach(detail::WaitNode& node, Instant deadline) const override;
    void detach(detail::WaitNode& node) const override;
    std::optional<std::chrono::steady_clock::time_point> wake_time(Instant deadline) const override;

    std::size_t pending_sleepers() const;

    mutable std::mutex mutex_;
    mutable std::condition_variable sleepers_changed_;
    mutable detail::WaitList sleepers_;
    mutable std::unordered_map<const detail::WaitNode*, Instant> deadlines_;
    Instant now_;
};

}  // namespace razuvod::rt
