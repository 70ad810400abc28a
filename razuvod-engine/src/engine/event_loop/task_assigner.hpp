#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "runtime/mailbox.hpp"
#include "runtime/select.hpp"
#include "runtime/watch.hpp"

namespace razuvod::engine {

namespace detail {

// The writing end of a lease count: the watched value, and the loop's mailbox flag that wakes
// the loop on every change. Copies share both.
class LeaseCountWriter {
  public:
    LeaseCountWriter(rt::WatchSender<std::uint64_t> count, rt::MailboxFlag on_change)
        : count_(std::move(count)), on_change_(std::move(on_change)) {}

    void add();
    // Never below 0.
    void subtract();

  private:
    rt::WatchSender<std::uint64_t> count_;
    rt::MailboxFlag on_change_;
};

}  // namespace detail

// A named lease on a loop: while it lives, somebody still depends on the loop. Creating one adds
// 1 to its counter, releasing it subtracts 1. It does not keep the loop's queue open.
class TaskAssigner {
  public:
    TaskAssigner(TaskAssigner&& other) noexcept;
    TaskAssigner& operator=(TaskAssigner&& other) noexcept;
    ~TaskAssigner();

    const std::optional<std::string>& name() const { return name_; }

  private:
    friend class TaskAssignerCounter;

    TaskAssigner(std::optional<std::string> name, detail::LeaseCountWriter count);
    void release();

    std::optional<std::string> name_;
    std::optional<detail::LeaseCountWriter> count_;
};

// The watched count of the live leases of one loop, starting at 0. It keeps both the writing
// and a reading end, so its readers never see the writing side disappear.
class TaskAssignerCounter {
  public:
    // A counter of its own, waking nobody.
    TaskAssignerCounter();
    // A loop's counter: every change also raises `on_change`, the loop's mailbox flag.
    explicit TaskAssignerCounter(rt::MailboxFlag on_change);

    TaskAssignerCounter(const TaskAssignerCounter&) = delete;
    TaskAssignerCounter& operator=(const TaskAssignerCounter&) = delete;

    // A new lease; a lease without a name is logged as "unknown".
    TaskAssigner assigner(std::optional<std::string> name);

    bool has_assigner() const { return current_count() != 0; }
    std::uint64_t current_count() const { return reader_.get(); }

    // Waits until a lease was created or released since the last observed change, then marks
    // the change seen. Stop-aware.
    void changed();
    // Ready while a change is unseen.
    rt::Source when_changed() const { return reader_.when_changed(); }

  private:
    TaskAssignerCounter(rt::Watch<std::uint64_t> count, rt::MailboxFlag on_change);

    detail::LeaseCountWriter writer_;
    rt::WatchReceiver<std::uint64_t> reader_;
};

}  // namespace razuvod::engine
