#include "runtime/waiter.hpp"

#include <sys/eventfd.h>

namespace razuvod::rt::detail {

void Waiter::notify() {
    {
        std::lock_guard lock(mutex_);
        notified_ = true;
        if (wake_fd_ >= 0) {
            // Only fails when the counter would overflow, and then the fd is readable anyway.
            (void)::eventfd_write(wake_fd_, 1);
        }
    }
    cv_.notify_one();
}

void Waiter::set_wake_fd(int fd) {
    std::lock_guard lock(mutex_);
    wake_fd_ = fd;
}

void Waiter::wait(std::optional<std::chrono::steady_clock::time_point> wake_at) {
    std::unique_lock lock(mutex_);
    if (wake_at) {
        cv_.wait_until(lock, *wake_at, [&] { return notified_; });
    } else {
        cv_.wait(lock, [&] { return notified_; });
    }
    notified_ = false;
}

void WaitList::add(WaitNode& node) {
    node.prev = nullptr;
    node.next = head_;
    if (head_ != nullptr) {
        head_->prev = &node;
    }
    head_ = &node;
}

void WaitList::remove(WaitNode& node) {
    if (node.prev != nullptr) {
        node.prev->next = node.next;
    } else if (head_ == &node) {
        head_ = node.next;
    } else {
        return;  // not registered here
    }
    if (node.next != nullptr) {
        node.next->prev = node.prev;
    }
    node.prev = nullptr;
    node.next = nullptr;
}

void WaitList::notify_all() const {
    for (const WaitNode* node = head_; node != nullptr; node = node->next) {
        node->waiter->notify();
    }
}

}  // namespace razuvod::rt::detail
