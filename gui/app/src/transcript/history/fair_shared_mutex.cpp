/*
 * The thread that releases the lock also records the next holders, before they wake, so a newcomer
 * cannot slip in between release and wake-up.
 */
#include "transcript/history/fair_shared_mutex.hpp"

namespace razuvod::app::transcript {

void FairSharedMutex::lock() {
    acquire(true);
}

void FairSharedMutex::lock_shared() {
    acquire(false);
}

void FairSharedMutex::unlock() {
    std::lock_guard lock(mutex_);
    writer_ = false;
    grant_in_turn();
}

void FairSharedMutex::unlock_shared() {
    std::lock_guard lock(mutex_);
    --readers_;
    grant_in_turn();
}

std::size_t FairSharedMutex::waiting() const {
    std::lock_guard lock(mutex_);
    return queue_.size();
}

void FairSharedMutex::acquire(bool exclusive) {
    std::unique_lock lock(mutex_);
    if (queue_.empty() && free_for(exclusive)) {
        take(exclusive);
        return;
    }
    Waiter waiter{.exclusive = exclusive};
    // The queue points into this stack frame; `grant_in_turn` removes the pointer before setting
    // `granted`, which is what lets this call return.
    queue_.push_back(&waiter);
    granted_.wait(lock, [&] { return waiter.granted; });
}

void FairSharedMutex::take(bool exclusive) {
    if (exclusive) {
        writer_ = true;
    } else {
        ++readers_;
    }
}

void FairSharedMutex::grant_in_turn() {
    bool granted_any = false;
    // With reader, reader, writer queued on a free lock, both readers are granted and the loop
    // stops at the writer, because `readers_` is then 2.
    while (!queue_.empty() && free_for(queue_.front()->exclusive)) {
        Waiter& next = *queue_.front();
        queue_.pop_front();
        take(next.exclusive);
        next.granted = true;
        granted_any = true;
    }
    if (granted_any) {
        // All waiters share one condition variable, so waking just one could pick a thread that
        // was not granted.
        granted_.notify_all();
    }
}

}  // namespace razuvod::app::transcript
