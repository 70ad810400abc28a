#pragma once

// The commands that stop or restart a transcript's LLM post-processing run one after another
// for one transcript: two restarts at once would each build the summary, proofreading and
// translation tasks again, and a stop running beside a restart would miss the tasks it builds.
//
// Lock order: a transcript's post-processing lock, then RAZUVOD_ENGINE.

#include <cstddef>
#include <memory>
#include <mutex>

#include "engine/slot_key.hpp"

namespace razuvod::app {

class PostprocessControlLock {
  public:
    // One transcript's lock, shared by its holder and waiters.
    struct Entry;

    // Held until the guard goes; a second holder for the same transcript waits.
    class Guard {
      public:
        explicit Guard(engine::TranscriptInstanceKey key);
        ~Guard();
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;

      private:
        engine::TranscriptInstanceKey key_;
        std::shared_ptr<Entry> entry_;
        std::unique_lock<std::mutex> held_;
    };

    // How many commands hold or wait for the transcript's lock.
    static std::size_t users(engine::TranscriptInstanceKey key);
};

}  // namespace razuvod::app
