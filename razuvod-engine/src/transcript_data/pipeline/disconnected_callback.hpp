#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <utility>

namespace razuvod::engine {

using DisconnectedCallback = std::function<void()>;

// Where a pipeline keeps the callback its device-check task calls when the device is lost.
class DisconnectedCallbackSlot {
  public:
    // Drops the previous callback and keeps `callback`.
    void set(DisconnectedCallback callback) {
        auto stored = std::make_shared<const DisconnectedCallback>(std::move(callback));
        std::lock_guard lock(mutex_);
        callback_ = std::move(stored);
    }

    // Calls the callback, if one is set, after releasing the lock: a callback that installs
    // another one (or calls back into the pipeline) cannot deadlock.
    void call() const {
        std::shared_ptr<const DisconnectedCallback> callback;
        {
            std::lock_guard lock(mutex_);
            callback = callback_;
        }
        if (callback && *callback) {
            (*callback)();
        }
    }

  private:
    mutable std::mutex mutex_;
    std::shared_ptr<const DisconnectedCallback> callback_;
};

using SharedDisconnectedCallback = std::shared_ptr<DisconnectedCallbackSlot>;

}  // namespace razuvod::engine
