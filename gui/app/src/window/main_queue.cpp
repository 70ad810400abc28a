/*
 * Gathers tasks from any thread and runs them in batches from one GLib idle source, whose id is
 * set while a drain is due.
 */
#include "window/main_queue.hpp"

#include <glib.h>

#include "window/main_thread.hpp"

namespace razuvod::app::shell {

MainQueue::~MainQueue() {
    close();
}

void MainQueue::close() {
    std::deque<Task> dropped;  // released after the lock
    std::lock_guard lock(mutex_);
    closed_ = true;
    dropped.swap(tasks_);
    if (source_id_ != 0)
        g_source_remove(source_id_);
    source_id_ = 0;
}

void MainQueue::push(Task task) {
    std::lock_guard lock(mutex_);
    if (closed_)
        return;
    tasks_.push_back(std::move(task));
    if (source_id_ == 0) {
        // The lock is held until the id is stored, so drain() cannot reset it too early on the
        // main thread.
        source_id_ = g_idle_add(
            [](gpointer self) {
                static_cast<MainQueue*>(self)->drain();
                return G_SOURCE_REMOVE;
            },
            this);
    }
}

void MainQueue::drain() {
    expect_main_thread();
    std::deque<Task> due;
    {
        std::lock_guard lock(mutex_);
        // Taking the whole queue lets the tasks run without the lock: a task may push another,
        // which gets a new idle source.
        due.swap(tasks_);
        source_id_ = 0;
    }
    for (auto& task : due)
        task();
}

}  // namespace razuvod::app::shell
