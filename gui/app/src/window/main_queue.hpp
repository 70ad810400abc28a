#pragma once

#include <deque>
#include <functional>
#include <mutex>

namespace razuvod::app::shell {

// The one queue through which command answers and UI events reach the pages: any thread
// appends, the GTK main thread runs the entries in the order appended. Appending never waits
// for the main thread, so an emitter cannot stall on a busy or blocked main loop.
class MainQueue {
  public:
    using Task = std::move_only_function<void()>;

    MainQueue() = default;
    MainQueue(const MainQueue&) = delete;
    MainQueue& operator=(const MainQueue&) = delete;
    ~MainQueue();

    // Queues `task`; after close() it is dropped.
    void push(Task task);

    // Drops what is queued and everything queued later: for when the pages are gone while
    // answers may still arrive from tasks.
    void close();

  private:
    // Runs every task queued so far; on the main thread, from the idle source only.
    void drain();

    std::mutex mutex_;
    std::deque<Task> tasks_;
    unsigned source_id_ = 0;  // the idle source that drains the queue, 0 when none is due
    bool closed_ = false;
};

}  // namespace razuvod::app::shell
