#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>

namespace razuvod::rt::detail {

// The wake-up slot of one blocked thread. Sources notify it while holding their own lock;
// the thread sleeps on it until notified or until an optional monotonic instant. A thread
// that sleeps in poll() instead gives the waiter an eventfd, which every notification bumps.
//
// A notification is one atomic exchange; only a thread that has gone to sleep costs its
// notifier a lock and a wake-up. Before sleeping, a wait watches for a notification for a
// few microseconds, adapted per thread (see waiter.cpp), so a reply or a next request that
// follows at once is taken without a sleep and a wake-up on either side.
class Waiter {
  public:
    void notify();

    // From now on notifications also write to this eventfd (-1: none).
    void set_wake_fd(int fd);

    // Sleeps until notified (consuming the notification) or until `wake_at` has passed.
    void wait(std::optional<std::chrono::steady_clock::time_point> wake_at);

  private:
    enum State : std::uint32_t { Idle, Sleeping, Notified };

    // Watches for a notification for a short while; true when one came.
    bool spin(std::optional<std::chrono::steady_clock::time_point> wake_at) const;

    std::atomic<std::uint32_t> state_{Idle};
    std::atomic<int> wake_fd_{-1};
    // Guard the sleep only: a notifier takes the mutex when it finds the thread asleep.
    std::mutex mutex_;
    std::condition_variable cv_;
};

// A waiter's registration with one source; intrusive, so registering never allocates.
struct WaitNode {
    Waiter* waiter = nullptr;
    WaitNode* prev = nullptr;
    WaitNode* next = nullptr;
};

// The waiters registered with one source. Guarded by that source's lock: a node removed
// under the lock is never touched again, so its waiter may then go away.
class WaitList {
  public:
    void add(WaitNode& node);
    void remove(WaitNode& node);
    void notify_all() const;

  private:
    WaitNode* head_ = nullptr;
};

}  // namespace razuvod::rt::detail
