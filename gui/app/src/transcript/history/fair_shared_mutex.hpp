#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>

namespace razuvod::app::transcript {

// A read-write lock that serves its waiters first come, first served: readers share it, a
// writer holds it alone, and once a writer waits, readers that arrive after it wait behind it.
// A stream of readers therefore cannot keep a writer out, and a writer cannot overtake readers
// that were waiting before it. Meets the SharedMutex requirements (std::shared_lock,
// std::unique_lock).
class FairSharedMutex {
  public:
    void lock();
    void unlock();
    void lock_shared();
    void unlock_shared();

    // How many callers are waiting for the lock.
    std::size_t waiting() const;

  private:
    struct Waiter {
        bool exclusive = false;
        bool granted = false;
    };

    // Takes the lock at once when nobody waits and it is free, else waits for its turn.
    void acquire(bool exclusive);
    // Marks the lock as held; `mutex_` is held.
    void take(bool exclusive);
    // Hands the lock to the waiters at the front of the queue that can hold it now.
    void grant_in_turn();
    bool free_for(bool exclusive) const { return !writer_ && (!exclusive || readers_ == 0); }

    mutable std::mutex mutex_;
    std::condition_variable granted_;
    std::deque<Waiter*> queue_;
    std::size_t readers_ = 0;
    bool writer_ = false;
};

}  // namespace razuvod::app::transcript
