#pragma once

#include <string>
#include <vector>

#include "runtime/clock.hpp"

namespace razuvod::rt {

// The names of the threads the runtime started (tasks and the blocking pool's threads) that
// have not yet returned, in the order they started.
std::vector<std::string> running_threads();

// Waits until every thread the runtime started has returned, or until `bound` has passed on
// `clock`; the names of those still running then. The end of a process calls it, so that no
// thread of its own runs on while the process tears down what the threads use.
std::vector<std::string> wait_for_running_threads(const Clock& clock, Duration bound);

namespace detail {

// Counts the calling thread as running from its construction to its destruction.
class RunningThread {
  public:
    explicit RunningThread(std::string name);
    ~RunningThread();
    RunningThread(const RunningThread&) = delete;
    RunningThread& operator=(const RunningThread&) = delete;

  private:
    unsigned long long id_;
};

}  // namespace detail
}  // namespace razuvod::rt
