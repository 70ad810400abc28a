#pragma once

#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace razuvod::rag {

// Objects kept between operations for reuse, each used by one operation at a time: an operation
// takes one (nothing when none is idle) and puts it back once it succeeded with it.
template <class T>
class IdlePool {
  public:
    std::unique_ptr<T> take() {
        std::lock_guard lock(mutex_);
        if (idle_.empty()) {
            return nullptr;
        }
        std::unique_ptr<T> item = std::move(idle_.back());
        idle_.pop_back();
        return item;
    }

    void put(std::unique_ptr<T> item) {
        std::lock_guard lock(mutex_);
        idle_.push_back(std::move(item));
    }

  private:
    std::mutex mutex_;
    std::vector<std::unique_ptr<T>> idle_;
};

}  // namespace razuvod::rag
