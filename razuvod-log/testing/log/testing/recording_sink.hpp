/*
 * Gives tests a sink that stores deep copies of events and can be queried or waited on from other
 * threads. write() appends under a mutex and then wakes the waiters, which recount the stored
 * messages. Readers get copies or counts, never references into the shared list.
 */
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string_view>
#include <string>
#include <vector>

#include "log/event.hpp"
#include "log/sink.hpp"

namespace razuvod::log::testing {

// An event kept whole, with its views copied.
struct RecordedEvent {
    Level level;
    // Owned strings, because the event's own views need not outlive the write() call.
    std::string target;
    std::string message;
    std::vector<std::pair<std::string, std::string>> fields;
    std::string file;
    std::uint32_t line;
};

// A sink that keeps what it receives and lets a test wait until a message has been logged.
class RecordingSink : public Sink {
  public:
    void write(const Event& event) override {
        // The copy is built before the lock is taken, so concurrent writers hold the mutex only
        // for the append.
        RecordedEvent copy{event.level, std::string(event.target), event.message,
                           {},          std::string(event.file),   event.line};
        for (const Field& field : event.fields) {
            copy.fields.emplace_back(field.key, field.value);
        }
        {
            std::lock_guard lock(mutex_);
            events_.push_back(std::move(copy));
        }
        // Waiters may be waiting for different messages, so all of them are woken and each
        // rechecks its own condition.
        logged_.notify_all();
    }

    std::vector<RecordedEvent> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }

    // The messages in logging order.
    std::vector<std::string> messages() const {
        std::vector<std::string> messages;
        // Iterates over the snapshot events() returns, so the lock is not held here and later
        // events are not seen.
        for (const auto& event : events()) {
            messages.push_back(event.message);
        }
        return messages;
    }

    std::size_t count(std::string_view message) const {
        std::lock_guard lock(mutex_);
        return count_locked([&](std::string_view logged) { return logged == message; });
    }

    std::size_t count_starting_with(std::string_view prefix) const {
        std::lock_guard lock(mutex_);
        return count_locked([&](std::string_view logged) { return logged.starts_with(prefix); });
    }

    // Blocks until `message` has been logged `times` times.
    void wait_for(std::string_view message, std::size_t times = 1) const {
        // There is no timeout: a message that never arrives blocks the test for good. Messages
        // logged before the call count too, so `times` is a total since the sink was created, and
        // a total already reached returns at once.
        std::unique_lock lock(mutex_);
        logged_.wait(lock, [&] {
            return count_locked([&](std::string_view logged) { return logged == message; }) >=
                   times;
        });
    }

    // Blocks until a message starting with `prefix` has been logged.
    void wait_for_start(std::string_view prefix) const {
        std::unique_lock lock(mutex_);
        logged_.wait(lock, [&] {
            return count_locked(
                       [&](std::string_view logged) { return logged.starts_with(prefix); }) > 0;
        });
    }

  private:
    // The caller must hold mutex_. It does not lock by itself because the wait predicates run with
    // the mutex already held, and locking it twice would be undefined behaviour.
    template <class Matches>
    std::size_t count_locked(Matches&& matches) const {
        return static_cast<std::size_t>(
            std::count_if(events_.begin(), events_.end(),
                          [&](const RecordedEvent& event) { return matches(event.message); }));
    }

    // Mutable so that the const queries and waits can lock and block.
    mutable std::mutex mutex_;
    mutable std::condition_variable logged_;
    std::vector<RecordedEvent> events_;
};

}  // namespace razuvod::log::testing
