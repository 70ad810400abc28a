#pragma once

// The commands that stop or restart a transcript's LLM post-processing, and closing the
// transcript, run one after another for one transcript: two restarts at once would each build
// the summary, proofreading and translation tasks again, a stop running beside a restart would
// miss the tasks it builds, and a restart during a close would build tasks the close cuts short.
// A close holds the lock for its whole wait-and-close; a stop passes a close's hold, since
// stopping the tasks is how a close is told not to wait.
//
// Lock order: a transcript's post-processing lock, then RAZUVOD_ENGINE.

#include <cstddef>
#include <memory>

#include "engine/slot_key.hpp"

namespace razuvod::app {

class PostprocessControlLock {
  public:
    // One transcript's lock, shared by its holder and waiters.
    struct Entry;

    enum class Use {
        // A restart: waits for every other holder.
        Restart,
        // A stop: waits for a restart or another stop, not for a close.
        Stop,
        // A close: waits for every other holder; a stop may run beside it.
        Close,
    };

    // Held until the guard goes; a second holder for the same transcript waits as `use` says.
    class Guard {
      public:
        explicit Guard(engine::TranscriptInstanceKey key, Use use = Use::Restart);
        ~Guard();
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;

      private:
        engine::TranscriptInstanceKey key_;
        std::shared_ptr<Entry> entry_;
        // False for a stop that passed a close's hold.
        bool holds_ = false;
    };

    // How many commands hold or wait for the transcript's lock.
    static std::size_t users(engine::TranscriptInstanceKey key);
};

}  // namespace razuvod::app
