/*
 * Runs a new error collector task for each test and checks which errors reach the callback, in
 * what order, and what is logged when there is none. Errors enter through the collector, cross a
 * bounded queue and come out on the task, which calls what the callback slot holds. The tests end
 * and join that task before they read what the callback stored.
 */
#include "engine/error_collector.hpp"

#include <gtest/gtest.h>

#include <latch>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "error/engine_error.hpp"
#include "log/testing/log_capture.hpp"
#include "runtime/oneshot.hpp"

namespace razuvod::engine {
namespace {

ErrorStack numbered_error(int number) {
    return ErrorStack::create(EngineError::invalid_parameter(std::to_string(number)));
}

std::string text_of(const ErrorStack& error) {
    return std::string(root_engine_error(error)->text().value_or(""));
}

class ErrorCollectorTest : public log::testing::LogCaptureTest {
  protected:
    // Ends the collector task: its queue closes once the collector is gone.
    void end_collector() {
        { auto gone = std::move(started.collector); }
        // The join returns once the errors still queued have been handled, so the callback runs no
        // more and its captured locals can be read.
        ASSERT_TRUE(started.task.join());
    }

    ErrorCollectorTask started = start_error_collector();
};

TEST_F(ErrorCollectorTest, FullQueueDropsNewErrorsAndTheCallbackSeesTheRestInOrder) {
    std::mutex mutex;
    std::vector<std::string> delivered;
    auto busy = std::make_shared<std::latch>(1);
    auto [entered_tx, entered_rx] = rt::Oneshot<bool>();
    auto entered = std::make_shared<rt::OneshotSender<bool>>(std::move(entered_tx));
    started.callback_slot->set([&, busy, entered](ErrorStack error) {
        (void)entered->send(true);
        busy->wait();
        std::lock_guard lock(mutex);
        delivered.push_back(text_of(error));
    });

    // The callback takes error 0 and stays busy with it.
    started.collector.collect(numbered_error(0));
    // Error 0 must have left the queue before more are added. Still queued, it would take one of
    // the 100 places and error 100 would be dropped.
    ASSERT_TRUE(entered_rx.recv());
    // Errors 1 to 100 fill the queue while the callback is blocked; 101 to 150 find it full and
    // are dropped.
    for (int number = 1; number <= 150; ++number) {
        started.collector.collect(numbered_error(number));
    }
    busy->count_down();
    end_collector();

    std::vector<std::string> expected;
    for (int number = 0; number <= 100; ++number) {
        expected.push_back(std::to_string(number));
    }
    EXPECT_EQ(delivered, expected);
}

TEST_F(ErrorCollectorTest, ErrorBeforeTheCallbackIsLoggedAndNeverDeliveredLater) {
    started.collector.collect(numbered_error(1));
    // Without this wait the callback could be set before the task handles error 1, which would
    // then be delivered.
    sink->wait_for_start("Error received but no callback set: InvalidParameter(\"1\")\n");

    std::vector<std::string> delivered;
    started.callback_slot->set(
        [&delivered](ErrorStack error) { delivered.push_back(text_of(error)); });
    started.collector.collect(numbered_error(2));
    end_collector();

    EXPECT_EQ(delivered, std::vector<std::string>{"2"});
    const auto events = sink->events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].level, log::Level::Error);
}

}  // namespace
}  // namespace razuvod::engine
