#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>

#include "runtime/select.hpp"
#include "runtime/waiter.hpp"

namespace razuvod::rt::detail {

// The untyped state of a watched value: its version and the count of writing ends.
class WatchCore {
  public:
    mutable std::mutex mutex;

    // Guarded by `mutex`.
    std::uint64_t version = 0;
    std::size_t senders = 1;

    // Called with `mutex` held after a write.
    void on_changed() const { waiters_.notify_all(); }

    void add_sender();
    void drop_sender();

  private:
    friend struct WatchSources;

    mutable WaitList waiters_;
};

// One reading end's place: the version it has seen.
struct WatchCursor {
    const WatchCore* core = nullptr;
    std::uint64_t seen = 0;  // guarded by core->mutex while other threads can see the cursor

    // Ready when the value changed since `seen` or every sender is gone.
    Source when_changed() const;
};

}  // namespace razuvod::rt::detail
