#pragma once

#include <chrono>
#include <mutex>

namespace razuvod::engine {

// A duration that its owner may change while a running stage reads it (the chunk length of
// buffer_duration, the fixed-length splitter's length).
class SharedDuration {
  public:
    explicit SharedDuration(std::chrono::nanoseconds value) : value_(value) {}

    std::chrono::nanoseconds get() const {
        std::lock_guard lock(mutex_);
        return value_;
    }
    void set(std::chrono::nanoseconds value) {
        std::lock_guard lock(mutex_);
        value_ = value;
    }

  private:
    mutable std::mutex mutex_;
    std::chrono::nanoseconds value_;
};

}  // namespace razuvod::engine
