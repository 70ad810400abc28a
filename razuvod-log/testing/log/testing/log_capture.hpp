#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "log/logger.hpp"
#include "log/testing/recording_sink.hpp"

namespace razuvod::log::testing {

// The part of an event most tests compare.
struct CapturedEvent {
    Level level;
    std::string target;
    std::string message;

    bool operator==(const CapturedEvent&) const = default;

    friend void PrintTo(const CapturedEvent& event, std::ostream* out) {
        *out << level_name(event.level) << " " << event.target << ": \"" << event.message << "\"";
    }
};

// A test fixture that captures every event, trace level included, for the test's duration.
class LogCaptureTest : public ::testing::Test {
  protected:
    void SetUp() override {
        set_filter(Filter(LevelFilter::Trace));
        set_sinks({sink});
    }
    void TearDown() override { set_sinks({}); }

    std::vector<CapturedEvent> events() const {
        std::vector<CapturedEvent> captured;
        for (const auto& event : sink->events()) {
            captured.push_back({event.level, event.target, event.message});
        }
        return captured;
    }

    std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
};

}  // namespace razuvod::log::testing
