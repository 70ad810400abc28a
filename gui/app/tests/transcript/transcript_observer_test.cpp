// The summary observer: its events, its flags, and the queries that read them.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "../commands/call_recorder.hpp"
#include "commands/command_table.hpp"
#include "events/events.hpp"
#include "events/recording_event_sink.hpp"
#include "host/headless_host.hpp"
#include "transcript/observer/transcript_observer.hpp"

namespace razuvod::app::transcript {
namespace {

using Notification = engine::NotificationType;

// Sends summary notifications to a TranscriptObserver and checks two effects of each: one event in
// the recording sink and one changed flag. The observer and the host's managed state share the
// same two flag objects, so what the observer writes is what the query commands read back. SetUp
// registers those objects and mounts the host's handle before a test asks its first query.
class SummaryObserver : public ::testing::Test {
  protected:
    void SetUp() override {
        host.state().manage(summarizing);
        host.state().manage(final_summarizing);
        events::events().mount(host.handle());
    }

    // Joins the raw JSON answers of both queries for one key, so "true,false" means summarizing
    // but not final summarizing.
    std::string flags(const std::string& key_json) {
        const std::string payload = R"({"key": )" + key_json + "}";
        return testing::call(host, "transcript_is_instance_summarizing", payload).json + "," +
               testing::call(host, "transcript_is_instance_final_summarizing", payload).json;
    }

    // Declared first because members are initialized in order, and both the sink and the observer
    // are built from this host's handle.
    HeadlessHost host{commands::command_table()};
    std::shared_ptr<RecordingEventSink> sink =
        std::static_pointer_cast<RecordingEventSink>(host.handle().event_sink);
    std::shared_ptr<SummarizingFlags> summarizing = std::make_shared<SummarizingFlags>();
    std::shared_ptr<FinalSummarizingFlags> final_summarizing =
        std::make_shared<FinalSummarizingFlags>();
    TranscriptObserver observer{host.handle(), summarizing, final_summarizing};
};

TEST_F(SummaryObserver, EachSummaryNotificationIsSentAndRecorded) {
    const engine::TranscriptInstanceKey key{engine::KeyData{3, 5}};
    const std::string key_json = R"({"idx":3,"version":5})";
    EXPECT_EQ(flags(key_json), "false,false");

    struct Step {
        Notification notification;
        std::string event;
        std::string flags_after;
    };
    // The two summaries overlap on purpose: after both starts the flags read "true,true", and
    // finishing the first gives "false,true", which shows that neither notification touches the
    // other's flag.
    const std::vector<Step> steps = {
        {Notification::SummarizingStarted{key}, "transcript-summarize-start-event", "true,false"},
        {Notification::FinalSummarizingStarted{key}, "transcript-final-summarize-start-event",
         "true,true"},
        {Notification::SummarizingFinished{key}, "transcript-summarize-finished-event",
         "false,true"},
        {Notification::FinalSummarizingFinished{key}, "transcript-final-summarize-finished-event",
         "false,false"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.event);
        ASSERT_TRUE(observer.notify(step.notification).has_value());
        EXPECT_EQ(sink->emitted().back(), (EmittedEvent{step.event, key_json}));
        EXPECT_EQ(flags(key_json), step.flags_after);
    }
    EXPECT_EQ(flags(R"({"idx":3,"version":6})"), "false,false");

    ASSERT_TRUE(observer.notify(Notification::InstanceTasksCompleted{key}).has_value());
    // This notification is accepted but sends no event, so the sink still holds the four from the
    // steps.
    EXPECT_EQ(sink->emitted().size(), steps.size());
}

}  // namespace
}  // namespace razuvod::app::transcript
