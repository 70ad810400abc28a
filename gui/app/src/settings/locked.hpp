#pragma once

#include <mutex>
#include <utility>

namespace razuvod::app {

// A value reached only while holding its one lock: `lock()` gives a guard through which the
// value is read and changed, and which releases the lock when it goes.
template <class T>
class Locked {
  public:
    template <class... Args>
    explicit Locked(Args&&... args) : value_(std::forward<Args>(args)...) {}

    class Guard {
      public:
        T& operator*() const { return *value_; }
        T* operator->() const { return value_; }

      private:
        friend Locked;
        Guard(std::mutex& mutex, T& value) : lock_(mutex), value_(&value) {}

        std::unique_lock<std::mutex> lock_;
        T* value_;
    };

    Guard lock() { return Guard(mutex_, value_); }

  private:
    std::mutex mutex_;
    T value_;
};

}  // namespace razuvod::app
