#pragma once

#include <mutex>

#include "runtime/select.hpp"
#include "runtime/waiter.hpp"

namespace razuvod::rt::detail {

// The untyped state of a one-shot reply: which ends are alive and whether a value was set.
class OneshotCore {
  public:
    std::mutex mutex;

    // Guarded by `mutex`.
    bool value_set = false;
    bool sender_alive = true;
    bool receiver_alive = true;

    // Called with `mutex` held.
    void on_sender_done() const { receiver_waiters_.notify_all(); }
    void on_receiver_gone() const { sender_waiters_.notify_all(); }

    // Ready when a value was set or the sender is gone unanswered.
    Source when_answered() const { return Source(answered_ops, this); }
    // Ready when the receiver is gone.
    Source when_receiver_gone() const { return Source(receiver_gone_ops, this); }

  private:
    friend struct OneshotSources;
    static const Source::Ops answered_ops;
    static const Source::Ops receiver_gone_ops;

    mutable WaitList receiver_waiters_;
    mutable WaitList sender_waiters_;
};

}  // namespace razuvod::rt::detail
