/*
 * Checks that a counter of leases follows the lifetime of the lease objects it hands out, and that
 * each lease logs its creation and its end at Trace level. The first test takes named and unnamed
 * leases one at a time. The second moves leases between objects and checks that count, log and
 * change signal still treat each as a single lease.
 */
#include "engine/event_loop/task_assigner.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "log/testing/log_capture.hpp"

namespace razuvod::engine {
namespace {

class TaskAssignerTest : public log::testing::LogCaptureTest {};

TEST_F(TaskAssignerTest, LeasesCountAndLogByNameOrUnknown) {
    struct Case {
        std::optional<std::string> name;
        std::string shown;
    };
    for (const Case& c : {Case{"TranscriptBackgroundTask", "TranscriptBackgroundTask"},
                          Case{std::nullopt, "unknown"}}) {
        SCOPED_TRACE(c.shown);
        TaskAssignerCounter counter;
        {
            TaskAssigner lease = counter.assigner(c.name);
            EXPECT_EQ(lease.name(), c.name);
            EXPECT_EQ(counter.current_count(), 1u);
            EXPECT_TRUE(counter.has_assigner());
            EXPECT_EQ(sink->count("Task assigner " + c.shown + " created"), 1u);
            EXPECT_EQ(sink->count("Task assigner " + c.shown + " dropped"), 0u);
        }
        EXPECT_EQ(counter.current_count(), 0u);
        EXPECT_FALSE(counter.has_assigner());
        EXPECT_EQ(sink->count("Task assigner " + c.shown + " dropped"), 1u);
    }
    for (const log::testing::RecordedEvent& event : sink->events()) {
        EXPECT_EQ(event.level, log::Level::Trace);
    }
}

TEST_F(TaskAssignerTest, MovedLeaseIsReleasedOnceAndEveryChangeIsSeen) {
    TaskAssignerCounter counter;
    std::optional<TaskAssigner> kept;
    {
        TaskAssigner first = counter.assigner("first");
        // The moved-from first dies at the closing brace, yet the count must stay 1 because the
        // lease now lives in kept.
        kept.emplace(std::move(first));
    }
    EXPECT_EQ(counter.current_count(), 1u);
    TaskAssigner second = counter.assigner("second");
    second = std::move(*kept);  // releases "second", takes over "first"
    EXPECT_EQ(counter.current_count(), 1u);
    EXPECT_EQ(second.name(), "first");

    // Three writes so far are one unseen change.
    EXPECT_TRUE(counter.when_changed().ready());
    // The readiness check above left the change unseen; this call returns at once and marks it
    // seen.
    counter.changed();
    EXPECT_FALSE(counter.when_changed().ready());
    // kept holds a moved-from lease, so destroying it must neither write to the counter nor log a
    // second drop.
    kept.reset();
    EXPECT_FALSE(counter.when_changed().ready());
    { TaskAssigner gone = std::move(second); }
    EXPECT_TRUE(counter.when_changed().ready());
    EXPECT_EQ(counter.current_count(), 0u);
    EXPECT_EQ(sink->count("Task assigner first dropped"), 1u);
    EXPECT_EQ(sink->count("Task assigner second dropped"), 1u);
}

}  // namespace
}  // namespace razuvod::engine
