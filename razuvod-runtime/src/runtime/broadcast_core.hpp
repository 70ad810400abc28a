#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>

#include "runtime/select.hpp"
#include "runtime/waiter.hpp"

namespace razuvod::rt::detail {

// The untyped state of a broadcast ring: the sequence number of the next message, the
// ring's size, and the counts of both ends.
class BroadcastCore {
  public:
    explicit BroadcastCore(std::size_t requested_capacity);

    mutable std::mutex mutex;

    const std::size_t capacity;  // a power of two

    // Guarded by `mutex`.
    std::uint64_t next_sequence = 0;
    std::size_t senders = 1;
    std::size_t receivers = 1;

    // Called with `mutex` held after a message was written or the last sender went.
    void on_changed() const { waiters_.notify_all(); }

    void add_sender();
    void drop_sender();

  private:
    friend struct BroadcastSources;

    mutable WaitList waiters_;
};

// One receiver's place in the ring: the sequence number of the next message it reads.
struct BroadcastCursor {
    const BroadcastCore* core = nullptr;
    std::uint64_t next = 0;  // guarded by core->mutex while other threads can see the cursor

    // Ready when a message is unread (or lost to lag) or every sender is gone.
    Source when_readable() const;
};

// `requested` rounded up to a power of two (at least 1).
std::size_t broadcast_capacity(std::size_t requested);

}  // namespace razuvod::rt::detail
