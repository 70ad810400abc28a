#include "initialize_engine/background_tasks.hpp"

#include <utility>

namespace razuvod::app {

void BackgroundTasks::add(rt::JoinHandle<void> task) {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
}

void BackgroundTasks::join_all() {
    std::vector<rt::JoinHandle<void>> tasks;
    {
        std::lock_guard lock(mutex_);
        tasks = std::exchange(tasks_, {});
    }
    for (rt::JoinHandle<void>& task : tasks) {
        if (task.valid()) {
            (void)task.join();
        }
    }
}

}  // namespace razuvod::app
