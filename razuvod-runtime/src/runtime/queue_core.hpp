#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>

#include "runtime/select.hpp"
#include "runtime/waiter.hpp"

namespace razuvod::rt::detail {

// The untyped state of a multi-producer, single-consumer queue (Channel and Mailbox): the
// lock, counts, closing and waiters. The typed items live beside it, under the same lock.
class QueueCore {
  public:
    explicit QueueCore(std::size_t capacity);

    std::mutex mutex;

    // All guarded by `mutex`.
    std::size_t length = 0;
    const std::size_t capacity;
    std::size_t senders = 1;
    bool receiver_alive = true;
    std::uint32_t flags = 0;  // raised mailbox flags, one bit each

    bool has_room() const { return length < capacity; }
    bool closed_for_receiver() const { return senders == 0; }

    // Called with `mutex` held after the matching change.
    void on_pushed() const { readers_.notify_all(); }
    void on_popped() const { room_waiters_.notify_all(); }
    void on_last_sender_gone() const { readers_.notify_all(); }
    void on_receiver_gone() const;
    void on_flag_raised() const { readers_.notify_all(); }

    void add_sender();
    // Returns after the count was decremented and the receiver woken if it was the last.
    void drop_sender();

    // Ready when an item or a flag is waiting, or every sender is gone.
    Source when_readable() const { return Source(readable_ops, this); }
    // Ready when there is room for an item, or the receiver is gone.
    Source when_writable() const { return Source(writable_ops, this); }
    // Ready when the receiver is gone.
    Source when_receiver_gone() const { return Source(receiver_gone_ops, this); }

  private:
    static const Source::Ops readable_ops;
    static const Source::Ops writable_ops;
    static const Source::Ops receiver_gone_ops;

    friend struct QueueSources;

    mutable WaitList readers_;
    mutable WaitList room_waiters_;
    mutable WaitList gone_waiters_;
};

}  // namespace razuvod::rt::detail
