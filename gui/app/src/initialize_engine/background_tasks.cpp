/*
 * Collects task handles under a mutex and later waits for them one by one against a shared
 * deadline.
 */
#include "initialize_engine/background_tasks.hpp"

#include <utility>

#include "runtime/select.hpp"

namespace razuvod::app {

void BackgroundTasks::add(rt::JoinHandle<void> task) {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
}

bool BackgroundTasks::join_all(const rt::Clock& clock, rt::Duration bound) {
    std::vector<rt::JoinHandle<void>> tasks;
    {
        // Taking the list out keeps the lock short: add is not held up by the waiting, and a task
        // added meanwhile is left for the next call.
        std::lock_guard lock(mutex_);
        tasks = std::exchange(tasks_, {});
    }
    // The bound covers the whole list: of 10 seconds, a first task that takes 7 leaves 3 for the
    // others.
    const rt::Instant deadline = clock.deadline_after(bound).value_or(rt::Instant::max());
    bool all_ended = true;
    for (rt::JoinHandle<void>& task : tasks) {
        if (!task.valid()) {
            continue;
        }
        if (rt::select_biased({task.when_finished(), rt::when_reached(clock, deadline)}) == 1) {
            all_ended = false;
            continue;
        }
        (void)task.join();
    }
    return all_ended;
}

}  // namespace razuvod::app
