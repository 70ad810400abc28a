#pragma once

#include <memory>
#include <mutex>
#include <vector>

namespace razuvod::detail {

// An append-only list of function objects that is read as a snapshot: appending publishes a new
// list under the lock; readers copy the current list's handle under the lock and call the
// entries without it, so an entry may itself use the list (re-entrant use cannot deadlock).
template <class Fn>
class SnapshotList {
  public:
    using Entries = std::vector<std::shared_ptr<const Fn>>;

    void append(Fn fn) {
        auto entry = std::make_shared<const Fn>(std::move(fn));
        const std::lock_guard lock(mutex_);
        auto next = entries_ ? std::make_shared<Entries>(*entries_) : std::make_shared<Entries>();
        next->push_back(std::move(entry));
        entries_ = std::move(next);
    }

    // The entries in registration order, as they were at the moment of the call.
    std::shared_ptr<const Entries> snapshot() const {
        const std::lock_guard lock(mutex_);
        return entries_;
    }

  private:
    mutable std::mutex mutex_;
    std::shared_ptr<const Entries> entries_;
};

}  // namespace razuvod::detail
