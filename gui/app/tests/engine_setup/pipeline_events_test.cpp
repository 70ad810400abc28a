// What a capture pipeline tells the page: the disconnection report and the status forwarder,
// delivered to the recording event sink of the host without a window.

#include "engine_setup/pipeline_events.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "commands/managed_state.hpp"
#include "events/events.hpp"
#include "events/recording_event_sink.hpp"

namespace razuvod::app::setup {
namespace {

class PipelineEventsTest : public ::testing::Test {
  protected:
    // Events go through the global events object, which has to be mounted on this test's app
    // before a pipeline reports, or they would not reach this sink.
    void SetUp() override { events::events().mount(app); }

    std::vector<std::string> payloads(std::string_view name) const { return sink->payloads(name); }

    // Must stay declared before app: members are initialised in declaration order, and app's
    // initialiser copies this pointer.
    std::shared_ptr<RecordingEventSink> sink = std::make_shared<RecordingEventSink>();
    AppHandle app{std::make_shared<ManagedState>(), sink};
};

TEST_F(PipelineEventsTest, EachLossOfTheDeviceSendsOneDisconnectedEvent) {
    const engine::DisconnectedCallback report = make_disconnection_report(
        app, engine::AudioDeviceInfo{"Monitor of Null", false, engine::AudioDeviceType::Speaker},
        engine::TranscriptAudioPipelineKey{{.idx = 4, .version = 3}}, 2);

    // Called twice on purpose: the callback can be used again, and two losses must give two equal
    // events, with no merging of repeats.
    report();
    report();

    // The whole text is compared, so field order and the camelCase names are fixed as well. The id
    // 2 is the last argument of make_disconnection_report.
    const std::string expected =
        R"({"Disconnected":{"id":2,"key":{"idx":4,"version":3},)"
        R"("deviceInfo":{"name":"Monitor of Null","isDefault":false,"deviceType":"Speaker"}}})";
    EXPECT_EQ(payloads("transcript-device-connection-event"),
              (std::vector<std::string>{expected, expected}));
}

TEST_F(PipelineEventsTest, TheStatusIsSentAtOnceThenAfterEachChangeUntilThePipelineEnds) {
    auto [sender, receiver] =
        rt::Watch<engine::AudioPipelineStatus>(engine::AudioPipelineStatus{.name = "first"});
    rt::JoinHandle<void> forwarder = spawn_pipeline_status_forwarder(app, std::move(receiver));
    // The first event goes out without any change.
    while (payloads("transcript-pipeline-status-event").empty()) {
        // The wait is needed because a watch keeps just its latest value: sending "second" too
        // early could replace "first" before the forwarder had read it, and one event would go out
        // instead of two.
        std::this_thread::yield();
    }

    {
        // The pipeline's last status, then its loop ends.
        auto last = std::move(sender);
        // The sender is destroyed at the end of this block, right after its last value. The
        // forwarder must still deliver that value and then return; with the sender alive, the join
        // below would not finish.
        last.send(engine::AudioPipelineStatus{.name = "second", .is_capturing = true});
    }
    ASSERT_TRUE(forwarder.join().has_value());

    const std::vector<std::string> sent = payloads("transcript-pipeline-status-event");
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_NE(sent.front().find(R"("name":"first")"), std::string::npos) << sent.front();
    EXPECT_NE(sent.back().find(R"("name":"second")"), std::string::npos) << sent.back();
}

}  // namespace
}  // namespace razuvod::app::setup
