#pragma once

#include <shared_mutex>
#include <span>
#include <vector>

#include "events/ui_event.hpp"

namespace razuvod::app::events {

// The identities of the registered payload types, kept in the shell's managed state from the
// mount to the end of the process. Emitters only read it, so they never wait for each other.
class MountedUiEvents {
  public:
    // Adds `types` under one write lock.
    void add(std::span<const UiEventTypeId> types);
    bool contains(UiEventTypeId type) const;

  private:
    mutable std::shared_mutex mutex_;
    std::vector<UiEventTypeId> types_;  // sorted
};

}  // namespace razuvod::app::events
