// The observer step on the process's notification bus.

#include "initialize_engine/observers.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/slot_key.hpp"
#include "scripted_event_sink.hpp"

namespace razuvod::app {
namespace {

// The base brings a new handle and page for each test. gtest derives the test bodies from this
// fixture, so protected inheritance is enough for them to reach both.
class ObserverStepTest : public ::testing::Test, protected testing::ScriptedApp {};

TEST_F(ObserverStepTest, StartsTheTranscriptObserversThenAnnouncesCompletedInstances) {
    std::vector<std::string> started;
    add_notification_observers(app, {.add_observers_for_transcript =
                                         [&](AppHandle handle) {
                                             EXPECT_EQ(handle.event_sink, app.event_sink);
                                             started.push_back("transcript");
                                         },
                                     .add_instance_observers =
                                         [&](AppHandle handle) {
                                             EXPECT_EQ(handle.state, app.state);
                                             started.push_back("instance");
                                         }});
    // Checked without waiting: both callbacks must have run, in this order, before the call above
    // returned.
    EXPECT_EQ(started, (std::vector<std::string>{"transcript", "instance"}));

    const engine::TranscriptInstanceKey key{engine::KeyData{3, 5}};
    // Other notifications pass without an event.
    engine::NotificationCenter::spawn_notify(engine::NotificationType::SummarizingStarted{key});
    // Sent second on purpose. If the notification before it caused an event, that one would be the
    // first taken from the page below, and the comparison would fail.
    engine::NotificationCenter::spawn_notify(engine::NotificationType::InstanceTasksCompleted{key});

    // KeyData{3, 5} arrives as idx 3 and version 5.
    EXPECT_EQ(page->next(), (EmittedEvent{"transcript-instance-task-completed-event",
                                          R"({"idx":3,"version":5})"}));
    EXPECT_TRUE(page->rest().empty());
}

TEST_F(ObserverStepTest, WorksWithoutTheTranscriptObservers) {
    // Empty options leave both callbacks unset, and the completed event must still reach the page.
    add_notification_observers(app, {});
    engine::NotificationCenter::spawn_notify(
        engine::NotificationType::InstanceTasksCompleted{{engine::KeyData{0, 1}}});
    EXPECT_EQ(page->next(), (EmittedEvent{"transcript-instance-task-completed-event",
                                          R"({"idx":0,"version":1})"}));
}

}  // namespace
}  // namespace razuvod::app
