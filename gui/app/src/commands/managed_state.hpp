#pragma once

#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace razuvod::app {

// The long-lived values that commands take by type: registered once at start-up, shared by
// every call. A type needs no definition to be named, so a command can declare a value whose
// owner is not built yet.
class ManagedState {
  public:
    // Registers `value` as the one value of type T; a later registration of T is ignored,
    // so the first stays in place for the commands already holding it.
    template <class T>
    void manage(std::shared_ptr<T> value) {
        std::lock_guard lock(mutex_);
        for (const auto& entry : entries_) {
            if (entry.first == key_of<T>()) {
                return;
            }
        }
        entries_.emplace_back(key_of<T>(), std::move(value));
    }

    // The value of type T, or null when none is registered.
    template <class T>
    T* get() const {
        std::lock_guard lock(mutex_);
        for (const auto& entry : entries_) {
            if (entry.first == key_of<T>()) {
                return static_cast<T*>(entry.second.get());
            }
        }
        return nullptr;
    }

  private:
    template <class T>
    static const void* key_of() {
        static constexpr char KEY = 0;
        return &KEY;
    }

    mutable std::mutex mutex_;
    std::vector<std::pair<const void*, std::shared_ptr<void>>> entries_;
};

}  // namespace razuvod::app
