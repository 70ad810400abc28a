/*
 * Keeps log events in memory so that a test can compare them: the fixture makes its sink the only
 * one of the process-wide logger, and removes it when the test ends.
 */
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "log/logger.hpp"
#include "log/sink.hpp"

namespace razuvod::engine::testing {

struct CapturedEvent {
    log::Level level;
    std::string target;
    std::string message;

    bool operator==(const CapturedEvent&) const = default;

    // GoogleTest calls this to print an event when a comparison fails.
    friend void PrintTo(const CapturedEvent& event, std::ostream* out) {
        *out << log::level_name(event.level) << " " << event.target << ": \"" << event.message
             << "\"";
    }
};

class CapturingSink : public log::Sink {
  public:
    void write(const log::Event& event) override {
        // Events may arrive from several threads, hence the lock here and the copy that events()
        // returns.
        std::lock_guard lock(mutex_);
        events_.push_back({event.level, std::string(event.target), event.message});
    }

    std::vector<CapturedEvent> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }

  private:
    mutable std::mutex mutex_;
    std::vector<CapturedEvent> events_;
};

// Captures every event, trace level included, for the test's duration.
class LogCaptureTest : public ::testing::Test {
  protected:
    void SetUp() override {
        log::set_filter(log::Filter(log::LevelFilter::Trace));
        log::set_sinks({sink});
    }
    void TearDown() override { log::set_sinks({}); }

    std::vector<CapturedEvent> events() const { return sink->events(); }

    // GoogleTest builds a new fixture for each test, so each one starts with no events.
    std::shared_ptr<CapturingSink> sink = std::make_shared<CapturingSink>();
};

}  // namespace razuvod::engine::testing
