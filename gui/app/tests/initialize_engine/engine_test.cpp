// The engine step and the engine's error callback, on the real engine.

#include "initialize_engine/engine.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "error/crash_reporter.hpp"
#include "error/engine_error_hooks.hpp"
#include "error/error.hpp"
#include "error/error_hooks.hpp"
#include "facade/engine_slot.hpp"
#include "log/testing/log_capture.hpp"
#include "runtime/panic.hpp"
#include "scripted_event_sink.hpp"
#include "testing/ok.hpp"

namespace razuvod::app {
namespace {

using log::Level;
using log::testing::CapturedEvent;
using test_support::ok;

// Stands in for the crash reporter and only keeps what it is given. The mutex lets capture() run
// on another thread than the test's count().
class RecordingReporter final : public engine::CrashReporter {
  public:
    void capture(engine::CrashEvent event) override {
        std::lock_guard lock(mutex_);
        events_.push_back(std::move(event));
    }
    std::size_t count() const {
        std::lock_guard lock(mutex_);
        return events_.size();
    }

  private:
    mutable std::mutex mutex_;
    std::vector<engine::CrashEvent> events_;
};

// Both starters return a default-constructed handle, so no benchmark runs.
engine::MicrobenchStarters no_microbenches() {
    return {[] { return rt::JoinHandle<void>{}; }, [] { return rt::JoinHandle<void>{}; }};
}

// The error hooks as start-up registers them; the application's filter reports Other and not
// Cancel. The engine, once set up, is shut down at the end.
class EngineStepTest : public log::testing::LogCaptureTest, protected testing::ScriptedApp {
  protected:
    void SetUp() override {
        LogCaptureTest::SetUp();
        // The static initialiser runs once per process, however many tests use the fixture,
        // whereas the reporter below is new for each test.
        static const bool registered = [] {
            engine::register_error_hooks();
            initialize_error();
            return true;
        }();
        (void)registered;
        engine::set_crash_reporter(reporter);
    }
    void TearDown() override {
        // Taking the engine out empties the slot. Left there, it would make the next test's
        // initialize_engine panic, as the slot accepts one engine only. A test that set up none
        // finds the slot empty and skips this.
        if (auto engine = engine::RAZUVOD_ENGINE.take()) {
            std::move(*engine).shutdown();
        }
        engine::set_crash_reporter(nullptr);
        LogCaptureTest::TearDown();
    }

    // The events logged under the conversion's target.
    std::vector<CapturedEvent> conversion_lines() const {
        // Leaves out lines that come from elsewhere, such as the collector's own, which a test
        // counts through the sink.
        std::vector<CapturedEvent> lines;
        for (const CapturedEvent& event : events()) {
            if (event.target == "razuvod_lib::error") {
                lines.push_back(event);
            }
        }
        return lines;
    }

    std::shared_ptr<RecordingReporter> reporter = std::make_shared<RecordingReporter>();
};

// Follows one successful set-up through its three results, the filled slot, the started benchmarks
// and a usable sender, then shows that a second set-up ends the process.
TEST_F(EngineStepTest, StoresTheEngineStartsItsBenchmarksAndHandsOutTheTranscriber) {
    int started = 0;
    engine::MicrobenchStarters starters{[&] {
                                            ++started;
                                            return rt::JoinHandle<void>{};
                                        },
                                        [&] {
                                            ++started;
                                            return rt::JoinHandle<void>{};
                                        }};
    {
        // The enclosing block drops this sender before the death test and before TearDown shuts
        // the engine down.
        engine::TranscriberEventSender transcriber =
            ok(initialize_engine(app, std::move(starters)));
        EXPECT_TRUE(engine::RAZUVOD_ENGINE.lock());
        // Both starters have run by the time initialize_engine returns, each adding one.
        EXPECT_EQ(started, 2);
        // The sender reaches the stored engine's transcriber loop.
        EXPECT_TRUE(engine::get_state_watch_receiver(transcriber).has_value());
    }

    // The engine's loops run on other threads: the child starts afresh.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child runs the test again from its beginning, so its first call fills the slot and this
    // one panics. The parent does not execute the statement, and its engine stays in place for
    // TearDown.
    EXPECT_EXIT((void)initialize_engine(app, no_microbenches()),
                ::testing::ExitedWithCode(rt::PANIC_EXIT_STATUS), "RazuvodEngine is already set");
}

// Sends four errors one after the other through the same callback. The last two belong together: a
// refused emit must not stop the error after it from being logged, reported and emitted.
TEST_F(EngineStepTest, EachCollectedErrorIsLoggedReportedAsAllowedAndEmittedInOrder) {
    ok(initialize_engine(app, no_microbenches()));

    struct Case {
        const char* name;
        ErrorStack error;
        bool emit_fails;
        Level level;
        // How many reports this case adds, not the running total.
        std::size_t reports;
        const char* payload;
    };
    std::vector<Case> cases;
    cases.push_back({"a reportable root", ErrorStack::create(Error::other("disk gone")), false,
                     Level::Error, 1,
                     R"({"type":"Other","details":"disk gone","message":"disk gone"})"});
    cases.push_back({"a root the filters do not allow", ErrorStack::create(Error::cancel()), false,
                     Level::Warn, 0, R"({"type":"Cancel","message":"Cancelled by user"})"});
    cases.push_back({"an emit that fails", ErrorStack::create(Error::cancel()), true, Level::Warn,
                     0, R"({"type":"Cancel","message":"Cancelled by user"})"});
    cases.push_back({"the error after it", ErrorStack::create(Error::other("again")), false,
                     Level::Error, 1, R"({"type":"Other","details":"again","message":"again"})"});

    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Taken now because the error is moved into the collector below.
        const std::string debug_text = c.error.debug_string();
        // Log and reporter keep growing over the cases, so each case is measured from where the
        // last one ended. The report count goes 0, 1, 1, 1, 2, which gives the differences 1, 0,
        // 0, 1.
        const std::size_t logged_before = events().size();
        const std::size_t reports_before = reporter->count();
        page->fail_next(c.emit_fails ? 1 : 0);

        engine::RazuvodEngineErrorCollector::static_collect(std::move(c.error));
        // A refused emission is fetched through next_refused(), so its payload is checked as well.
        // Once it has arrived, the log and the reports are read without further waiting, so both
        // must be complete by then.
        EXPECT_EQ(c.emit_fails ? page->next_refused() : page->next(),
                  (EmittedEvent{"engine-error-event", c.payload}));

        const std::vector<CapturedEvent> all = events();
        // Exactly one new line is expected in each case, so a failing emit must not add a log line
        // of its own.
        EXPECT_EQ(std::vector<CapturedEvent>(
                      all.begin() + static_cast<std::ptrdiff_t>(logged_before), all.end()),
                  (std::vector<CapturedEvent>{{c.level, "razuvod_lib::error", debug_text}}));
        EXPECT_EQ(reporter->count() - reports_before, c.reports);
    }
    EXPECT_TRUE(page->rest().empty());
}

// Collects one error while the engine is starting and one after the step has returned; only the
// second may reach the page, the log conversion and the reporter.
TEST_F(EngineStepTest, AnErrorCollectedBeforeTheCallbackIsOnlyLoggedByTheCollector) {
    const std::string collector_line = "Error received but no callback set: ";
    // The engine is in its slot while its benchmarks start, its callback not yet installed.
    engine::MicrobenchStarters starters = no_microbenches();
    starters.llm = [&] {
        engine::RazuvodEngineErrorCollector::static_collect(
            ErrorStack::create(Error::other("too early")));
        // Holds the starter, and with it initialize_engine, until the collector has dealt with the
        // error. Without the wait the callback might be installed first and receive it.
        sink->wait_for_start(collector_line);
        return rt::JoinHandle<void>{};
    };
    ok(initialize_engine(app, std::move(starters)));
    engine::RazuvodEngineErrorCollector::static_collect(ErrorStack::create(Error::other("later")));

    EXPECT_EQ(page->next(),
              (EmittedEvent{"engine-error-event",
                            R"({"type":"Other","details":"later","message":"later"})"}));
    EXPECT_TRUE(page->rest().empty());
    // Two errors were collected, yet each of these counts is one: "too early" shows only in the
    // collector's line, "later" only in the conversion's line and the report.
    EXPECT_EQ(sink->count_starting_with(collector_line), 1U);
    EXPECT_EQ(conversion_lines().size(), 1U);
    EXPECT_EQ(reporter->count(), 1U);
}

}  // namespace
}  // namespace razuvod::app
