// The instance observer over a real history.db in a temporary folder, a real engine and real
// instance loops on session databases: statistics and end times when capture ends, the history
// row when an instance closes, the sweep after a lag, and the proofreading events.

#include "transcript/observer/instance_observer.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "collected_errors.hpp"
#include "commands/command_table.hpp"
#include "engine/event_loop/transcript_instance.hpp"
#include "engine/notification_center/notification_center.hpp"
#include "events/events.hpp"
#include "events/recording_event_sink.hpp"
#include "facade/engine_slot.hpp"
#include "host/headless_host.hpp"
#include "runtime/select.hpp"
#include "testing/ok.hpp"
#include "testing/temp_dir.hpp"
#include "transcript/history/history_state.hpp"

namespace razuvod::app::transcript {
namespace {

namespace fs = std::filesystem;
using engine::LocalDateTime;
using Notification = engine::NotificationType;
using test_support::ok;
using namespace std::chrono_literals;

// Tests compare events whole against this, name and payload text, so the payload must be exactly
// the JSON text null.
const EmittedEvent HISTORY_UPDATED_EVENT{"transcript-history-updated-event", "null"};
// Stands in wherever a session has no loop of its own; no test here adds an instance under it.
const engine::TranscriptInstanceKey NO_INSTANCE{engine::KeyData{900, 1}};

// Most tests call the observer directly on the test's thread, so its effects can be checked as
// soon as notify returns. Only the lag test puts an observer on a bus. Sessions with a loop need
// an engine already in the process-wide slot, since SetUp stores none.
class InstanceObserver : public ::testing::Test {
  protected:
    // The observer member is already built by now, from the host's handle and a clock alone, so
    // the history it works on is the one registered here.
    void SetUp() override {
        host.state().manage(history);
        events::events().mount(host.handle());
    }

    // A started history session; with `loop`, an instance loop on its database that knows it.
    struct Session {
        std::string id;
        // Stays NO_INSTANCE when the session was started without a loop.
        engine::TranscriptInstanceKey key = NO_INSTANCE;
        // Empty without a loop, so it may be dereferenced only after start_session(true).
        std::optional<engine::TranscriptInstanceEventSender> sender;
    };
    Session start_session(bool loop = true) {
        Session session{
            .id = ok(history->write()->start_session("meeting")), .key = NO_INSTANCE, .sender = {}};
        if (loop) {
            const fs::path database = session_dir(session.id) / "transcript_data.db";
            auto instance = ok(engine::TranscriptInstance::create(database));
            // One guard covers both adding the instance and looking it up, so the engine cannot be
            // taken out of the slot in between.
            const engine::EngineSlot::Guard slot = engine::RAZUVOD_ENGINE.lock();
            session.key = ok(slot->add_transcript_instance(std::move(instance)));
            session.sender = slot->transcript_instance(session.key);
            // Ties the loop to the session: its closing announcement then carries this id, and the
            // sweep after a lag can see that an open instance still names the session.
            ok(engine::set_history_session_id(*session.sender, session.id));
        }
        return session;
    }
    // Valid only while the session is active and has a folder: neither the pointer nor the
    // optional is checked. Call it before the session is disposed of or closed.
    fs::path session_dir(const std::string& id) {
        return *history->read()->get_session(id)->internal_session_dir;
    }
    // Returns a copy, so a test can go on comparing it after the history changes. A missing
    // session fails the test but yields an empty one, so the checks that follow do not read
    // through null.
    engine::TranscriptSession active(const std::string& id) {
        const engine::TranscriptSession* session = history->read()->get_session(id);
        EXPECT_NE(session, nullptr) << id;
        return session != nullptr ? *session : engine::TranscriptSession{};
    }
    bool in_history(const std::string& id) {
        return ok(history->write()->is_session_registered_in_history(id));
    }
    std::vector<EmittedEvent> emitted() const { return sink->emitted(); }

    // The observer's clock: a fixed local instant.
    LocalDateTime now =
        LocalDateTime::from_instant(std::chrono::sys_days{std::chrono::year{2026} / 3 / 1} + 10h);

    // Members are built in this order and destroyed in reverse: the folder comes first because the
    // history keeps its database there, and the observer last because it uses the host and the
    // clock above.
    test_support::TempDir dir{"razuvod-instance-observer"};
    // Gathers the errors the observer reports instead of returning. Draining empties it, so each
    // check sees just the errors since the previous drain.
    engine::testing::CollectedErrors collected;
    // The folder opener does nothing and succeeds, as no test here opens a folder.
    std::shared_ptr<HistoryState> history = std::make_shared<HistoryState>(
        ok(engine::TranscriptManager::create({.transcripts_dir = dir.path() / "transcripts",
                                              .history_db_path = dir.path() / "history.db"})),
        [](const fs::path&) -> Result<void> { return {}; });
    HeadlessHost host{commands::command_table()};
    // The cast is unchecked and holds only as long as the headless host installs a recording sink.
    std::shared_ptr<RecordingEventSink> sink =
        std::static_pointer_cast<RecordingEventSink>(host.handle().event_sink);
    // The clock reads the member at each call, so every time the observer takes from it equals now
    // exactly and can be compared without tolerance.
    TranscriptInstanceObserver observer{host.handle(), [this] { return now; }};
};

// Goes through the ways a capture can end: with a running loop, with an end time already set, with
// a closed loop, and with no matching active session.
TEST_F(InstanceObserver, CaptureEndRecountsAndMarksTheSessionFinished) {
    struct Case {
        std::string name;
        // Offset of the start from the observer's clock; negative means the session began before
        // now.
        std::chrono::milliseconds start_after_now;
        std::optional<std::chrono::seconds> duration;
    };
    // Durations are whole seconds, cut toward zero. A start 90.5 s ago gives 90 s; a start 0.5 s
    // ahead gives -0.5 s, which becomes 0; a start a full second ahead gives -1 s, which is no
    // duration at all, so the field stays unset.
    const std::vector<Case> cases = {
        {"started before", -90'500ms, 90s},
        {"started half a second ahead", 500ms, 0s},
        {"started a second ahead", 1000ms, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Session session = start_session();
        ok(engine::insert(*session.sender, engine::TranscriptDataV1{
                                               .transcript = {engine::SegmentV1{.text = "a"},
                                                              engine::SegmentV1{.text = "b"}}}));
        // The history is not given the fixture's clock, so the start is set by hand to lie at a
        // known distance from now.
        history->write()->get_session_mut(session.id)->started_at =
            LocalDateTime::from_instant(now.instant + c.start_after_now);
        // The sink keeps the events of earlier cases, so only the growth is compared.
        const std::size_t events_before = emitted().size();

        ASSERT_TRUE(observer.notify(Notification::AudioPipelinesEnded{session.key, session.id}));
        const engine::TranscriptSession marked = active(session.id);
        EXPECT_EQ(marked.segment_count, 2);
        EXPECT_EQ(marked.finished_at, now);
        EXPECT_EQ(marked.duration, c.duration);
        EXPECT_EQ(emitted().size(), events_before + 1);
        EXPECT_EQ(emitted().back(), HISTORY_UPDATED_EVENT);
        // Leaves no active session behind for the next case.
        ok(history->write()->dispose_session(session.id));
    }

    // A set end time is kept; a closed instance loop is not asked, but the page still hears.
    const Session session = start_session();
    const LocalDateTime earlier = LocalDateTime::from_instant(now.instant - 1h);
    history->write()->get_session_mut(session.id)->finished_at = earlier;
    ok(engine::close(*session.sender));
    // Asking a loop to close does not mean it has ended; the wait makes sure the notification
    // meets a closed loop and not one that could still answer.
    rt::select_biased({session.sender->when_closed()});
    ASSERT_TRUE(observer.notify(Notification::AudioPipelinesEnded{session.key, session.id}));
    EXPECT_EQ(active(session.id).finished_at, earlier);
    // Unset rather than 0: nobody could be asked for the count, which differs from having counted
    // no segments.
    EXPECT_EQ(active(session.id).segment_count, std::nullopt);
    EXPECT_EQ(emitted().back(), HISTORY_UPDATED_EVENT);

    // A closed loop's session still ends when its capture does: its time is not left running
    // until it is closed.
    ok(history->write()->dispose_session(session.id));
    const Session unmarked = start_session();
    history->write()->get_session_mut(unmarked.id)->started_at =
        LocalDateTime::from_instant(now.instant - 30s);
    ok(engine::close(*unmarked.sender));
    rt::select_biased({unmarked.sender->when_closed()});
    ASSERT_TRUE(observer.notify(Notification::AudioPipelinesEnded{unmarked.key, unmarked.id}));
    EXPECT_EQ(active(unmarked.id).finished_at, now);
    // Start and clock are enough for this, so the duration is known although the loop could not be
    // asked.
    EXPECT_EQ(active(unmarked.id).duration, 30s);
    ok(history->write()->dispose_session(unmarked.id));

    // Without an id, or for a session not active: nothing at all.
    const std::size_t events_before = emitted().size();
    ASSERT_TRUE(observer.notify(Notification::AudioPipelinesEnded{session.key, std::nullopt}));
    ASSERT_TRUE(observer.notify(Notification::AudioPipelinesEnded{session.key, "unknown"}));
    EXPECT_EQ(emitted().size(), events_before);
    // None of the cases above may report an error, including the closed loops and the unknown
    // session. Whatever was collected is printed as a failure.
    for (const ErrorStack& error : collected.drain()) {
        ADD_FAILURE() << error.debug_string();
    }
}

// The cases pin an order of sources. A captured length wins whenever one is given: 36.9 s gives 36
// s although the last row ends at 30.2. Without it, the end of the last row counts if every input
// is a file: 34.4 gives 34 s. Otherwise, with a microphone among the inputs or no rows, the time
// between start and end of capture counts, here 13 minutes.
TEST_F(InstanceObserver, ASessionLastsAsLongAsItsAudio) {
    using Device = engine::AudioDeviceType;
    struct Case {
        std::string name;
        std::vector<Device> inputs;
        std::optional<double> last_row_end;
        std::chrono::seconds duration;
        // What the inputs say they captured; zero: nothing said.
        std::chrono::milliseconds audio_length{};
    };
    // Started 13 minutes before its capture ended: a slow read and transcription of a 34.4-s
    // file, a meeting recorded for that long, or one paused for most of it.
    const std::vector<Case> cases = {
        {"one file", {Device::File}, 34.4, 34s},
        {"two files", {Device::File, Device::File}, 34.4, 34s},
        {"a file and a microphone", {Device::File, Device::Microphone}, 34.4, 13min},
        {"a microphone", {Device::Microphone}, 34.4, 13min},
        {"a file without rows", {Device::File}, std::nullopt, 13min},
        {"a captured file without rows", {Device::File}, std::nullopt, 34s, 34'400ms},
        {"a captured file whose last row ends early", {Device::File}, 30.2, 36s, 36'900ms},
        {"a microphone paused for minutes", {Device::Microphone}, 20.0, 95s, 95'700ms},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Session session = start_session();
        for (const Device input : c.inputs) {
            ok(engine::add_audio_device_info(
                *session.sender, engine::AudioDeviceInfo{.name = "input", .device_type = input}));
        }
        // Without an end no row is inserted at all, which leaves a file session nothing to measure
        // by except the clock or the captured length.
        if (c.last_row_end) {
            // The row starts at 0.68 on purpose: the length runs from zero to the row's end, not
            // over the row itself. For 34.4 that gives 34 s, while 34.4 - 0.68 = 33.72 would give
            // 33.
            ok(engine::insert(*session.sender,
                              engine::TranscriptDataV1{.transcript = {engine::SegmentV1{
                                                           .text = "a",
                                                           .start = 0.68,
                                                           .end = *c.last_row_end,
                                                           .global_start = 0.68,
                                                           .global_end = *c.last_row_end}}}));
        }
        history->write()->get_session_mut(session.id)->started_at =
            LocalDateTime::from_instant(now.instant - 13min);

        ASSERT_TRUE(observer.notify(
            Notification::AudioPipelinesEnded{session.key, session.id, c.audio_length}));
        EXPECT_EQ(active(session.id).duration, c.duration);
        // The end time is the clock's even where the duration comes from the audio, so end minus
        // start need not equal the duration.
        EXPECT_EQ(active(session.id).finished_at, now);
        ok(history->write()->dispose_session(session.id));
    }
    for (const ErrorStack& error : collected.drain()) {
        ADD_FAILURE() << error.debug_string();
    }
}

// At shutdown the engine is out of its slot before its loops end: the counts of the row come
// with the closing loop's announcement, not from asking a loop that is gone.
TEST_F(InstanceObserver, TheHistoryRowKeepsTheCountsTheClosingLoopAnnounced) {
    const Session session = start_session();
    for (const char* input : {"mic", "speaker"}) {
        ok(engine::add_audio_device_info(*session.sender, engine::AudioDeviceInfo{.name = input}));
    }
    ok(engine::insert(*session.sender,
                      engine::TranscriptDataV1{.transcript = {engine::SegmentV1{.text = "a"},
                                                              engine::SegmentV1{.text = "b"},
                                                              engine::SegmentV1{.text = "c"}}}));
    // Asked while the loop still runs, and compared later instead of a fixed number, so the test
    // does not depend on how many speakers a new instance has.
    const std::size_t speakers = ok(engine::get_all_speakers(*session.sender)).size();
    // Subscribed before the close, or the announcement could go out unheard.
    auto bus = engine::NotificationCenter::subscribe();
    // Empties the slot but keeps the engine alive in this variable, so the observer cannot reach
    // the loop through the slot while the loop itself can still close in order.
    std::optional<engine::RazuvodEngine> taken = engine::RAZUVOD_ENGINE.take();
    ok(engine::close(*session.sender));
    std::optional<Notification::InstanceClosed> closed;
    while (!closed) {
        auto seen = bus.recv();
        ASSERT_TRUE(seen.has_value());
        // The notification center is shared by the process, so other notifications, and closings
        // of other sessions, are skipped.
        if (const auto* heard = seen->get_if<Notification::InstanceClosed>();
            heard != nullptr && heard->history_session_id == session.id) {
            closed = *heard;
        }
    }

    // The slot is still empty here, so the row's counts can come only from the announcement.
    ASSERT_TRUE(observer.notify(*closed));
    // Put back before the row is checked: the slot is process-wide, and a failing check below
    // would otherwise leave it empty for later tests.
    engine::RAZUVOD_ENGINE.store(std::move(*taken));
    const auto row = ok(history->write()->history_db().get_history(session.id));
    ASSERT_TRUE(row.has_value());
    EXPECT_EQ(row->segment_count, 3);
    EXPECT_EQ(row->device_count, 2);
    EXPECT_EQ(row->speaker_count, static_cast<std::int64_t>(speakers));
    for (const ErrorStack& error : collected.drain()) {
        ADD_FAILURE() << error.debug_string();
    }
}

TEST_F(InstanceObserver, InstanceCloseWritesTheHistoryRowEvenWhenTheBackupFails) {
    const Session session = start_session();
    ok(engine::insert(*session.sender,
                      engine::TranscriptDataV1{.transcript = {engine::SegmentV1{.text = "a"}}}));
    // A file where the backups folder belongs.
    std::ofstream(session_dir(session.id) / "backups") << "not a folder";

    // Carries just the session id; the counts keep their defaults.
    ASSERT_TRUE(observer.notify(Notification::InstanceClosed{session.id}));
    EXPECT_TRUE(in_history(session.id));
    EXPECT_FALSE(history->read()->has_active_session());
    EXPECT_EQ(emitted(), std::vector<EmittedEvent>{HISTORY_UPDATED_EVENT});
    // The failed backup is reported once, and neither the row nor the release of the session
    // depends on it.
    EXPECT_EQ(collected.drain().size(), 1u);

    // A second close finds no active session: silence.
    ASSERT_TRUE(observer.notify(Notification::InstanceClosed{session.id}));
    EXPECT_EQ(emitted().size(), 1u);
    EXPECT_THAT(collected.drain(), ::testing::IsEmpty());
}

TEST_F(InstanceObserver, ASessionWhoseCompletionFailsIsStillEnteredAndReleased) {
    // Started without a loop, so nothing has created a database at the path where the link goes.
    const Session session = start_session(false);
    // A database path that loops on itself: saving the session data fails.
    fs::create_symlink("transcript_data.db", session_dir(session.id) / "transcript_data.db");

    ASSERT_TRUE(observer.notify(Notification::InstanceClosed{session.id}));
    EXPECT_TRUE(in_history(session.id));
    EXPECT_FALSE(history->read()->has_active_session());
    EXPECT_EQ(emitted(), std::vector<EmittedEvent>{HISTORY_UPDATED_EVENT});
    // The failed save is collected, not passed on: the row, the release and the event above happen
    // all the same.
    EXPECT_EQ(collected.drain().size(), 1u);
}

TEST_F(InstanceObserver, InstanceCloseForAnotherSessionIsCollectedWithoutAnEvent) {
    const Session session = start_session(false);
    ASSERT_TRUE(observer.notify(Notification::InstanceClosed{std::nullopt}));
    ASSERT_TRUE(observer.notify(Notification::InstanceClosed{"other"}));
    const std::vector<ErrorStack> errors = collected.drain();
    // Two notifications but one error: a closing instance that names no session is ignored, while
    // one naming an unknown session is reported.
    ASSERT_EQ(errors.size(), 1u);
    // Only the beginning is compared, as more text follows the first line.
    EXPECT_TRUE(errors[0].to_string().starts_with("Not found: Session other\n"))
        << errors[0].to_string();
    EXPECT_TRUE(emitted().empty());
    EXPECT_TRUE(history->read()->get_session(session.id) != nullptr);
}

TEST_F(InstanceObserver, AfterALagOnlySessionsThatNoOpenInstanceNamesAreFinished) {
    const Session named = start_session();
    // The instance is open and its loop knows the session's id, so the sweep must leave the
    // session alone.
    observer.on_lagged(1);
    EXPECT_TRUE(history->read()->get_session(named.id) != nullptr);
    EXPECT_TRUE(emitted().empty());
    ok(history->write()->dispose_session(named.id));

    // Held back past the bus's capacity while the instance of its session has gone.
    const Session lost = start_session(false);
    auto bus = std::make_unique<engine::NotificationBus>();
    // A second observer on a private bus, working on the same history and sink through the host.
    // It gets no clock, since no time is checked here.
    bus->add_observer(std::make_unique<TranscriptInstanceObserver>(host.handle()));
    auto watcher = bus->subscribe();
    {
        // The inner scope matters: the guard must be released before the bus is closed, because
        // closing waits for the observer and the observer waits for this guard.
        const HistoryState::WriteGuard held = history->write();
        // The observer waits for the history on this one...
        bus->spawn_notify(Notification::AudioPipelinesEnded{NO_INSTANCE, "not this one"});
        // ... while these overflow its share of the bus; the last one tells they are all out.
        const std::size_t flood = engine::NotificationBus::CAPACITY * 2;
        // Counts up to and including flood, so the last notification carries the id 2 * CAPACITY
        // that the watcher looks for.
        for (std::size_t n = 0; n <= flood; ++n) {
            bus->spawn_notify(
                Notification::TranscriptionInserted{static_cast<std::int64_t>(n), NO_INSTANCE});
        }
        for (;;) {
            // A receive without a notification is no reason to stop: the watcher can fall behind
            // the flood too, so it reads on until the last id arrives.
            auto seen = watcher.recv();
            const auto* inserted =
                seen ? seen->get_if<Notification::TranscriptionInserted>() : nullptr;
            if (inserted != nullptr &&
                inserted->transcription_id == static_cast<std::int64_t>(flood)) {
                break;
            }
        }
    }
    // Closing the bus waits for the observer to handle what it still holds.
    bus.reset();
    EXPECT_FALSE(history->read()->has_active_session());
    EXPECT_TRUE(in_history(lost.id));
    // Exactly one event, from the sweep: the capture end held up first names a session that is not
    // active and so emits nothing.
    EXPECT_EQ(emitted(), std::vector<EmittedEvent>{HISTORY_UPDATED_EVENT});
}

TEST_F(InstanceObserver, ProofreadingNotificationsBecomeTheirEvents) {
    // A made-up key is enough: the notification's fields are passed on without an instance behind
    // them.
    const engine::TranscriptInstanceKey key{engine::KeyData{3, 5}};
    ASSERT_TRUE(observer.notify(
        Notification::ProofreadStatusChanged{.status = engine::ProofreadStatus::Streaming,
                                             .transcription_id = 7,
                                             .instance_key = key,
                                             .eta = 1500ms,
                                             .message = std::nullopt,
                                             .revision_id = 2}));
    ASSERT_TRUE(
        observer.notify(Notification::ProofreadDiff{.is_final = true,
                                                    .base_text_kind = engine::BaseTextKind::Current,
                                                    .sequence = 1,
                                                    .generated_at = std::nullopt,
                                                    .revision_id = 2,
                                                    .instance_key = key,
                                                    .total_sequences = 3,
                                                    .diff = {}}));
    const std::vector<EmittedEvent> events = emitted();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].name, "transcript-proofread-status-event");
    // Compared as parsed JSON, so the order of keys does not matter. An absent message must appear
    // as null, and the 1500 ms are split into 1 s and 500000000 ns.
    EXPECT_EQ(nlohmann::json::parse(events[0].payload_json),
              nlohmann::json::parse(R"({"instanceKey":{"idx":3,"version":5},"transcriptionId":7,
                  "status":"Streaming","message":null,"revisionId":2,
                  "etaMs":{"secs":1,"nanos":500000000}})"));
    EXPECT_EQ(events[1].name, "transcript-proofread-diff-event");
    const auto diff = nlohmann::json::parse(events[1].payload_json);
    // The notification had no time of its own, so the observer's clock fills it in, written in
    // UTC.
    EXPECT_EQ(diff["generatedAt"], "2026-03-01T10:00:00Z");
    EXPECT_EQ(diff["totalSequences"], 3);
    EXPECT_EQ(diff["isFinal"], true);
    EXPECT_EQ(diff["baseTextKind"], "Current");
}

}  // namespace
}  // namespace razuvod::app::transcript
