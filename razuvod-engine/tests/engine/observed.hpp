#pragma once

#include <condition_variable>
#include <mutex>
#include <utility>

#include "runtime/watch.hpp"

namespace razuvod::engine::testing {

// A value that fakes update from their threads and a test reads or waits on.
template <class T>
class Observed {
  public:
    template <class F>
    void update(F&& change) {
        {
            std::lock_guard lock(mutex_);
            change(value_);
        }
        changed_.notify_all();
    }

    template <class P>
    void wait_until(P&& holds) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return holds(std::as_const(value_)); });
    }

    template <class F>
    auto read(F&& look) {
        std::lock_guard lock(mutex_);
        return look(std::as_const(value_));
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    T value_{};
};

// A gate a task waits at; the wait is a runtime wait, so an aborted task leaves it at once.
class Gate {
  public:
    void open() { state_.sender.send(true); }

    void wait() const {
        rt::WatchReceiver<bool> receiver = state_.sender.subscribe();
        while (!receiver.get()) {
            (void)receiver.changed();
        }
    }

  private:
    rt::Watch<bool> state_{false};
};

}  // namespace razuvod::engine::testing
