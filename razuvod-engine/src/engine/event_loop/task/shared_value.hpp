#pragma once

#include <memory>
#include <mutex>
#include <utility>

namespace razuvod::engine {

// A value shared between a background task and its observer, guarded by a lock held for one
// read or one write. Copies share the value.
template <class T>
class SharedValue {
  public:
    explicit SharedValue(T initial) : cell_(std::make_shared<Cell>(std::move(initial))) {}

    T get() const {
        std::lock_guard lock(cell_->mutex);
        return cell_->value;
    }

    void set(T value) const {
        std::lock_guard lock(cell_->mutex);
        cell_->value = std::move(value);
    }

  private:
    struct Cell {
        explicit Cell(T initial) : value(std::move(initial)) {}
        std::mutex mutex;
        T value;
    };

    std::shared_ptr<Cell> cell_;
};

}  // namespace razuvod::engine
