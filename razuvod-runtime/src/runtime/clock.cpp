/*
 * Supplies deadlines from real time or from a clock moved by hand. A thread waiting on the real
 * clock gets a wake time and needs no notification. One waiting on the fake clock gets none, so it
 * sleeps until advance notifies its node.
 */
#include "runtime/clock.hpp"

#include <algorithm>

namespace razuvod::rt {

std::optional<Instant> Clock::deadline_after(Duration timeout) const {
    const Instant start = now();
    // The room left is compared with the timeout because start + timeout could itself overflow. A
    // zero or negative timeout skips the check.
    if (timeout > Duration::zero() && Instant::max() - start < timeout) {
        return std::nullopt;
    }
    return start + timeout;
}

Instant RealClock::now() const {
    return std::chrono::steady_clock::now();
}

void RealClock::attach(detail::WaitNode&, Instant) const {}

void RealClock::detach(detail::WaitNode&) const {}

std::optional<std::chrono::steady_clock::time_point> RealClock::wake_time(Instant deadline) const {
    return deadline;
}

const Clock& real_clock() {
    static const RealClock clock;
    return clock;
}

FakeClock::FakeClock(Instant start) : now_(start) {}

Instant FakeClock::now() const {
    std::lock_guard lock(mutex_);
    return now_;
}

void FakeClock::advance(Duration step) {
    {
        std::lock_guard lock(mutex_);
        now_ += step;
        // Notified under the mutex, so no node can be detached halfway through.
        sleepers_.notify_all();
    }
    sleepers_changed_.notify_all();
}

void FakeClock::wait_for_sleepers(std::size_t count) const {
    std::unique_lock lock(mutex_);
    sleepers_changed_.wait(lock, [&] { return pending_sleepers() >= count; });
}

std::size_t FakeClock::pending_sleepers() const {
    // At now 10, a deadline of 11 counts and one of 10 does not.
    return static_cast<std::size_t>(std::ranges::count_if(
        deadlines_, [this](const auto& entry) { return entry.second > now_; }));
}

void FakeClock::attach(detail::WaitNode& node, Instant deadline) const {
    {
        std::lock_guard lock(mutex_);
        sleepers_.add(node);
        deadlines_[&node] = deadline;
    }
    sleepers_changed_.notify_all();
}

void FakeClock::detach(detail::WaitNode& node) const {
    std::lock_guard lock(mutex_);
    sleepers_.remove(node);
    deadlines_.erase(&node);
}

std::optional<std::chrono::steady_clock::time_point> FakeClock::wake_time(Instant) const {
    return std::nullopt;
}

}  // namespace razuvod::rt
