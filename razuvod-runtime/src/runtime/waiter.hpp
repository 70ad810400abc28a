#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>

namespace razuvod::rt::detail {

// The wake-up slot of one blocked thread. Sources notify it while holding their own lock;
// the thread sleeps on it until notified or until an optional monotonic instant. A thread
// that sleeps in poll() instead gives the waiter an eventfd, which every notification bumps.
class Waiter {
  public:
    void notify();

    // From now on notifications also write to this eventfd (-1: none).
    void set_wake_fd(int fd);

    // Sleeps until notified (consuming the notification) or until `wake_at` has passed.
    void wait(std::optional<std::chrono::steady_clock::time_point> wake_at);

  private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool notified_ = false;
    int wake_fd_ = -1;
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
