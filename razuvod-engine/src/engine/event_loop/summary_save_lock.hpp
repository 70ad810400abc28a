#pragma once

#include <cstddef>
#include <memory>
#include <utility>

namespace razuvod::engine {

// The lock that serialises the summary saves of one session: one holder at a time, waiters
// served in the order they arrived (a ticket lock). It guards no data of the session's loop
// and is taken only on the callers' side. Copies share one lock.
class SummarySaveLock {
    struct State;

  public:
    // Holds the lock until dropped.
    class Guard {
      public:
        Guard(Guard&&) noexcept = default;
        Guard& operator=(Guard&&) = delete;
        ~Guard();

      private:
        friend class SummarySaveLock;
        explicit Guard(std::shared_ptr<State> state) : state_(std::move(state)) {}

        std::shared_ptr<State> state_;
    };

    SummarySaveLock();

    // Waits until every earlier caller has released the lock, then holds it. Stop-aware: a
    // caller aborted while waiting gives up its turn without holding the lock.
    Guard lock() const;

    // How many callers wait for the lock, the holder not counted.
    std::size_t waiting() const;

  private:
    std::shared_ptr<State> state_;
};

}  // namespace razuvod::engine
