#pragma once

#include <mutex>
#include <vector>

#include "runtime/join_handle.hpp"

namespace razuvod::app {

// The shell's tasks that run for the life of the application (the transcriber forwarders).
// Each ends by itself once the engine has shut down and the watches it follows have closed;
// the shell then waits for them here, so none outlives the process's orderly end.
class BackgroundTasks {
  public:
    // Keeps the task for join_all. Callable from any thread.
    void add(rt::JoinHandle<void> task);

    // Waits for every task added so far, in the order added. A task that panicked has been
    // reported by the panic hook already; its join error is not reported again.
    void join_all();

  private:
    std::mutex mutex_;
    std::vector<rt::JoinHandle<void>> tasks_;  // guarded by mutex_
};

}  // namespace razuvod::app
