#include "runtime/waiter.hpp"

#include <sys/eventfd.h>

#include <algorithm>

#include "runtime/processors.hpp"

namespace razuvod::rt::detail {
namespace {

using std::chrono::steady_clock;

// How long a wait watches for a notification before it sleeps. A request/reply round trip
// through an event loop takes a few microseconds when neither side sleeps, and some tens when
// both sleep and are woken. The watch adapts per thread: it lasts twice what this thread's recent
// watches needed plus MIN_SPIN, at most MAX_SPIN. Watches that end in sleep shrink it, so a thread
// whose notifications come late (an idle loop, a machine with more runnable threads than
// processors, where a spinning thread only delays the one it waits for) soon watches MIN_SPIN.
constexpr std::chrono::nanoseconds MIN_SPIN = std::chrono::microseconds(2);
constexpr std::chrono::nanoseconds MAX_SPIN = std::chrono::microseconds(20);
// Looks at the state between two readings of the clock.
constexpr int LOOKS_PER_CLOCK_READ = 32;

// The time this thread's recent watches took to see their notification (a moving average over
// about eight watches); a watch that saw none pulls it towards zero.
thread_local std::chrono::nanoseconds typical_spin{0};

void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

// With one processor the notifier cannot run while this thread spins.
bool spinning_pays() {
    static const bool pays = logical_processors() > 1;
    return pays;
}

}  // namespace

void Waiter::notify() {
    if (const int fd = wake_fd_.load(std::memory_order_acquire); fd >= 0) {
        // Only fails when the counter would overflow, and then the fd is readable anyway.
        (void)::eventfd_write(fd, 1);
    }
    if (state_.exchange(Notified, std::memory_order_acq_rel) != Sleeping) {
        return;  // still awake: it looks at the state before it sleeps
    }
    {
        // Orders this wake-up after the sleeper's last look at the state under the mutex.
        std::lock_guard lock(mutex_);
    }
    cv_.notify_one();
}

void Waiter::set_wake_fd(int fd) {
    wake_fd_.store(fd, std::memory_order_release);
}

bool Waiter::spin(std::optional<steady_clock::time_point> wake_at) const {
    if (!spinning_pays()) {
        return false;
    }
    const auto start = steady_clock::now();
    auto until = start + std::min(MAX_SPIN, 2 * typical_spin + MIN_SPIN);
    if (wake_at && *wake_at < until) {
        until = *wake_at;
    }
    for (;;) {
        for (int i = 0; i < LOOKS_PER_CLOCK_READ; ++i) {
            if (state_.load(std::memory_order_acquire) == Notified) {
                typical_spin += (steady_clock::now() - start - typical_spin) / 8;
                return true;
            }
            cpu_relax();
        }
        if (steady_clock::now() >= until) {
            typical_spin -= typical_spin / 8;
            return false;
        }
    }
}

// A notification that arrives between a timeout and the reset to Idle is dropped: the caller
// looks at its sources after every return, and the notifier changed them first.
void Waiter::wait(std::optional<steady_clock::time_point> wake_at) {
    if (!spin(wake_at)) {
        std::uint32_t awake = Idle;
        if (state_.compare_exchange_strong(awake, Sleeping, std::memory_order_acq_rel)) {
            std::unique_lock lock(mutex_);
            const auto notified = [&] {
                return state_.load(std::memory_order_acquire) == Notified;
            };
            if (wake_at) {
                cv_.wait_until(lock, *wake_at, notified);
            } else {
                cv_.wait(lock, notified);
            }
        }
    }
    state_.store(Idle, std::memory_order_relaxed);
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
