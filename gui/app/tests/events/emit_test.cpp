// Emitting UI events into the headless host's sink.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "events/event_sink.hpp"
#include "events/events.hpp"
#include "events/llm_events.hpp"
#include "events/mounted_ui_events.hpp"
#include "events/recording_event_sink.hpp"
#include "events/transcript_wrapper_events.hpp"
#include "runtime/panic.hpp"

namespace razuvod::app::events {
namespace {

// Drives emit() and the event sink without a window. Every test gets its own recording sink and an
// app handle that shares it, so what emit() writes is read back through sink->emitted(). The tests
// that go through emit() mount a registry on the handle first, except the one that expects the
// process to stop without it; the sink's own rules are tested by calling the sink directly. The
// sink member is declared before the handle because members initialise in that order and the
// handle is built from it.
class EmitTest : public ::testing::Test {
  protected:
    std::shared_ptr<RecordingEventSink> sink = std::make_shared<RecordingEventSink>();
    AppHandle app{std::make_shared<ManagedState>(), sink};
};

TEST_F(EmitTest, WritesThePayloadOnceUnderTheTypesName) {
    events().mount(app);
    ASSERT_TRUE(emit(app, LLMStreamEvent{.stream_key = "s", .choice = "a"}));
    // No page listens for the search progress: the emit still succeeds.
    ASSERT_TRUE(emit(app, TranscriptSearchProgressEvent{""}));
    // Comparing the whole list catches a doubled, missing or reordered write as well as a wrong
    // text.
    EXPECT_EQ(sink->emitted(), (std::vector<EmittedEvent>{
                                   {"llm-stream-event", R"({"streamKey":"s","choice":"a"})"},
                                   {"transcript-search-progress-event", R"("")"},
                               }));
}

TEST_F(EmitTest, MountingAgainKeepsTheMountedRegistry) {
    events().mount(app);
    // The address identifies the mounted registry: a second mount that replaced it would change
    // the pointer.
    const MountedUiEvents* mounted = app.state->get<MountedUiEvents>();
    events().mount(app);
    EXPECT_EQ(app.state->get<MountedUiEvents>(), mounted);
    EXPECT_TRUE(mounted->contains(ui_event_type_id<LLMStreamEvent>()));
}

TEST_F(EmitTest, EachThreadsEventsKeepTheirOrder) {
    events().mount(app);
    constexpr int EMITS_PER_THREAD = 1000;
    // The key is taken by value, so each thread works on its own string.
    const auto emit_numbered = [this](std::string key) {
        for (int i = 0; i < EMITS_PER_THREAD; ++i) {
            ASSERT_TRUE(emit(app, LLMStreamEvent{.stream_key = key, .choice = std::to_string(i)}));
        }
    };
    std::thread a(emit_numbered, "a");
    std::thread b(emit_numbered, "b");
    a.join();
    b.join();

    // The two threads may interleave in any way, so there is one counter per thread and no
    // expectation about the order between them.
    int next_a = 0;
    int next_b = 0;
    for (const EmittedEvent& event : sink->emitted()) {
        const bool from_a = event.payload_json.starts_with(R"({"streamKey":"a")");
        // A reference, so that the increment below moves the counter of the thread that sent this
        // event.
        int& next = from_a ? next_a : next_b;
        EXPECT_EQ(event.payload_json, R"({"streamKey":")" + std::string(from_a ? "a" : "b") +
                                          R"(","choice":")" + std::to_string(next) + R"("})");
        ++next;
    }
    // The loop alone would pass on a list cut short; the totals show that no event was lost.
    EXPECT_EQ(next_a, EMITS_PER_THREAD);
    EXPECT_EQ(next_b, EMITS_PER_THREAD);
}

TEST_F(EmitTest, TheSinkRefusesNamesOutsideItsCharacterSet) {
    const std::pair<std::string_view, bool> names[] = {
        {"llm-stream-event", true}, {"a/b:c_D9", true}, {"", true},
        {"two words", false},       {"quote\"", false}, {"名前", false},
    };
    for (const auto& [name, accepted] : names) {
        const Result<void> emitted = sink->emit(name, "null");
        EXPECT_EQ(emitted.has_value(), accepted) << name;
        if (!accepted) {
            // A refusal must carry its own error type, not just some failure.
            EXPECT_NE(downcast<IllegalEventNameError>(emitted.error().error()), nullptr);
        }
    }
    // Three names in the table are accepted, the empty one included, and a refused name leaves no
    // record.
    EXPECT_EQ(sink->emitted().size(), 3u);
}

TEST_F(EmitTest, OnlyTheCancelEventOfAPageReachesTheDownloadsListener) {
    int cancels = 0;
    const EventSink::ListenerId id = sink->listen_cancel_download([&] { ++cancels; });
    sink->deliver_page_event("rag-chat-loaded-event");
    sink->deliver_page_event(CANCEL_DOWNLOAD_EVENT);
    EXPECT_EQ(cancels, 1);
    // After this the same page event must leave the count at 1.
    sink->unlisten(id);
    sink->deliver_page_event(CANCEL_DOWNLOAD_EVENT);
    EXPECT_EQ(cancels, 1);
}

using EmitDeathTest = EmitTest;

TEST_F(EmitDeathTest, EmittingBeforeTheMountStopsTheProcessNamingTheEvent) {
    // The statement runs in a child process, so the exit does not end the test program.
    EXPECT_EXIT((void)emit(app, LLMStreamEvent{}), ::testing::ExitedWithCode(rt::PANIC_EXIT_STATUS),
                "UI event llm-stream-event emitted before the event registry was mounted");
}

TEST_F(EmitDeathTest, EmittingATypeOutsideTheRegistryStopsTheProcessNamingTheEvent) {
    UiEventRegistry only_stream_ends;
    only_stream_ends.add<LLMStreamEndEvent>();
    only_stream_ends.mount(app);
    // This emit succeeds on the same handle, so the exit below comes from the absent type and not
    // from a missing mount.
    ASSERT_TRUE(emit(app, LLMStreamEndEvent{}));
    EXPECT_EXIT((void)emit(app, LLMStreamEvent{}), ::testing::ExitedWithCode(rt::PANIC_EXIT_STATUS),
                "UI event llm-stream-event is not in the event registry");
}

}  // namespace
}  // namespace razuvod::app::events
