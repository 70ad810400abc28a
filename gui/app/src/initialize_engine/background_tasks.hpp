#pragma once

#include <mutex>
#include <vector>

#include "runtime/clock.hpp"
#include "runtime/join_handle.hpp"

namespace razuvod::app {

// The shell's tasks that run for the life of the application (the transcriber forwarders).
// Each ends by itself once the engine has shut down and the watches it follows have closed;
// the shell then waits for them here, so none outlives the process's orderly end.
class BackgroundTasks {
  public:
    // Keeps the task for join_all. Callable from any thread.
    void add(rt::JoinHandle<void> task);

    // Waits for every task added so far, in the order added, until `bound` of `clock` has
    // passed; a task that has not ended by then is left running, and the answer is false. A task
    // that panicked has been reported by the panic hook already; its join error is not reported
    // again.
    bool join_all(const rt::Clock& clock = rt::real_clock(),
                  rt::Duration bound = rt::Duration::max());

  private:
    std::mutex mutex_;
    std::vector<rt::JoinHandle<void>> tasks_;  // guarded by mutex_
};

}  // namespace razuvod::app
