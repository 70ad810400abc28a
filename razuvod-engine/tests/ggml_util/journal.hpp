#pragma once

#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace razuvod::engine::testing {

// What the threads of a test did, in the order they did it.
class Journal {
  public:
    void record(std::string entry) {
        std::lock_guard lock(mutex_);
        entries_.push_back(std::move(entry));
    }
    std::vector<std::string> entries() const {
        std::lock_guard lock(mutex_);
        return entries_;
    }

  private:
    mutable std::mutex mutex_;
    std::vector<std::string> entries_;
};

}  // namespace razuvod::engine::testing
