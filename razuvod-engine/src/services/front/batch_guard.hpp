#pragma once

#include <chrono>
#include <cstddef>

#include "runtime/watch.hpp"
#include "services/front/transcriber_state.hpp"

namespace razuvod::engine {

// What one batch has not yet taken off the transcriber's waiting figures. However the batch
// ends (success, error, cancellation, or the caller giving up on it), the guard's end clears
// is_transcribing and takes the remainder off, so the figures drop by exactly the batch size.
class BatchGuard {
  public:
    BatchGuard(rt::WatchSender<TranscriberState>& state, std::size_t count,
               std::chrono::nanoseconds duration)
        : state_(state), remaining_count_(count), remaining_duration_(duration) {}

    BatchGuard(const BatchGuard&) = delete;
    BatchGuard& operator=(const BatchGuard&) = delete;

    // Never waits: it only takes the watch's lock.
    ~BatchGuard();

    // One group of `duration` is processed: taken off the waiting figures and the remainder.
    void group_done(std::chrono::nanoseconds duration);

  private:
    rt::WatchSender<TranscriberState>& state_;
    std::size_t remaining_count_;
    std::chrono::nanoseconds remaining_duration_;
};

}  // namespace razuvod::engine
