#pragma once

#include <cstddef>
#include <limits>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace razuvod::rag {

// Objects kept between operations for reuse, each used by one operation at a time: an operation
// takes one (nothing when none is idle) and puts it back once it succeeded with it. At most
// `most_idle` are kept; one put back beyond them is dropped.
template <class T>
class IdlePool {
  public:
    explicit IdlePool(std::size_t most_idle = std::numeric_limits<std::size_t>::max())
        : most_idle_(most_idle) {}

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
        if (idle_.size() < most_idle_) {
            idle_.push_back(std::move(item));
        }
    }

  private:
    const std::size_t most_idle_;
    std::mutex mutex_;
    std::vector<std::unique_ptr<T>> idle_;
};

}  // namespace razuvod::rag
