#pragma once

#include <source_location>

#include "error_stack/result.hpp"
#include "runtime/join_handle.hpp"

namespace razuvod::engine::detail {

// The owner's handle of one loop task. Dropping it leaves the task running.
class LoopHandle {
  public:
    LoopHandle() = default;
    explicit LoopHandle(rt::JoinHandle<void> task) : task_(std::move(task)) {}

    // Waits for the loop task and empties the handle; succeeds at once when there is no task
    // (already joined). A task that ended by an unrecoverable fault or was cancelled gives
    // the runtime's join error.
    Result<void> join(Location where = std::source_location::current());

    bool is_finished() const { return !task_.valid() || task_.is_finished(); }

  private:
    rt::JoinHandle<void> task_;
};

}  // namespace razuvod::engine::detail
