#pragma once

#include <mutex>
#include <optional>

#include "facade/razuvod_engine.hpp"

namespace razuvod::engine {

// The process-wide place of the engine: empty until the application stores the engine after
// creating it, emptied again when the application takes it out at shutdown. Users lock it, read
// or copy what they need and release it. Its state is created on first use and never
// destroyed.
class EngineSlot {
  public:
    // Exclusive access to the stored engine, if any, while the guard lives.
    class Guard {
      public:
        RazuvodEngine* get() const { return engine_->has_value() ? &**engine_ : nullptr; }
        RazuvodEngine* operator->() const { return get(); }
        RazuvodEngine& operator*() const { return **engine_; }
        explicit operator bool() const { return engine_->has_value(); }

      private:
        friend class EngineSlot;

        Guard(std::unique_lock<std::mutex> lock, std::optional<RazuvodEngine>& engine)
            : lock_(std::move(lock)), engine_(&engine) {}

        std::unique_lock<std::mutex> lock_;
        std::optional<RazuvodEngine>* engine_;
    };

    Guard lock() const;

    // Stores the engine (replacing and releasing an earlier one) and makes its error collector
    // the one static_collect reaches.
    void store(RazuvodEngine engine) const;

    // Empties the slot; static_collect then logs and drops errors.
    std::optional<RazuvodEngine> take() const;
};

inline constexpr EngineSlot RAZUVOD_ENGINE{};

}  // namespace razuvod::engine
