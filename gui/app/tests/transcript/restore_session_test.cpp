// Restoring a past session over a real history, real session databases and the real engine.

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "commands/managed_state.hpp"
#include "error/error.hpp"
#include "events/event_sink.hpp"
#include "facade/engine_slot.hpp"
#include "history_fixture.hpp"
#include "json/tree.hpp"
#include "runtime/watch.hpp"
#include "transcript/instance/instance_state_forwarder.hpp"
#include "transcript_data/instance/transcript_instance.hpp"

namespace razuvod::app::transcript {
namespace {

// Runs the restore command through the fixture's host and checks its reply together with the state
// events it emits, the history's active session and the engine's instance. The fixture puts an
// engine into the global slot before a test and takes it out afterwards. A restore that succeeds
// leaves an active history session and a running instance loop, and both have to be given back
// before another restore is accepted. The last test works without the fixture: it runs the state
// forwarder on its own thread against a sink whose first emission fails.
const std::string STATE_EVENT = "transcript-instance-state-event";

class RestoreSession : public HistoryCommandsFixture {
  protected:
    // The engine slot is shared by the whole process, so each test stores an engine of its own
    // instead of depending on what an earlier test left there.
    void SetUp() override {
        HistoryCommandsFixture::SetUp();
        engine::RAZUVOD_ENGINE.store(engine::RazuvodEngine::create());
    }
    // An empty slot is skipped, so a test may call this halfway to work without an engine and the
    // framework can still call it again at the end.
    void TearDown() override {
        if (auto engine = engine::RAZUVOD_ENGINE.take()) {
            std::move(*engine).shutdown();
        }
    }

    // This is the state object managed by the host, so sessions started or disposed of through it
    // are the ones the commands see.
    HistoryState& history() { return *host.state().get<HistoryState>(); }

    // A finished session "id" whose row names `data`; the file is created when `create` is set.
    fs::path insert_session(const std::string& id, bool create = true) {
        // Without `create` the row names a file that does not exist; a caller can then write its
        // own contents to the returned path.
        const fs::path data = dir.path() / (id + ".db");
        if (create) {
            // The instance is a temporary that ends with this statement, leaving just the file for
            // the restore to open.
            test_support::ok(engine::TranscriptInstance::create(data));
        }
        engine::TranscriptHistoryEntry row = entry(id, utc(2026, 3, 1, 10));
        row.data_file_path = data.string();
        row.finished_at = row.created_at;
        insert(row);
        return data;
    }

    static json::Tree restore_payload(const std::string& id) { return {{"sessionId", id}}; }

    // Events of every instance since the start of the test are returned in the order emitted, so
    // counts add up over several restores.
    std::vector<EmittedEvent> state_events() const {
        std::vector<EmittedEvent> events;
        for (const EmittedEvent& event : emitted()) {
            if (event.name == STATE_EVENT) {
                events.push_back(event);
            }
        }
        return events;
    }

    bool has_active_session() { return history().read()->has_active_session(); }

    // Closes the restored instance's loop and lets the session go, as finishing it would.
    void give_back(const std::string& id, const json::Tree& key) {
        {
            // The guard ends with this block, so the engine slot is free again before the
            // history's exclusive lock is requested.
            const engine::EngineSlot::Guard engine = engine::RAZUVOD_ENGINE.lock();
            test_support::ok(engine->close_transcript_instance(
                engine::TranscriptInstanceKey{engine::KeyData{key["idx"], key["version"]}}));
        }
        test_support::ok(history().write()->dispose_session(id));
    }
};

TEST_F(RestoreSession, ARestoredSessionIsActiveAndItsStateIsSentOnceBeforeTheKey) {
    insert_session("s");
    const json::Tree key = answer("transcript_restore_transcript_session", restore_payload("s"));
    ASSERT_TRUE(key.contains("idx")) << key;
    // The reply is already in hand here, so finding the event now shows that it was sent before
    // the command answered.
    const std::vector<EmittedEvent> sent = state_events();
    ASSERT_EQ(sent.size(), 1U);
    EXPECT_EQ(json::Tree::parse(sent[0].payload_json),
              (json::Tree{{"instanceKey", key}, {"state", "Idle"}}));
    EXPECT_TRUE(has_active_session());
    {
        // The slot stays locked for this lookup only; the commands below must not run while the
        // test's own thread holds it.
        const engine::EngineSlot::Guard engine = engine::RAZUVOD_ENGINE.lock();
        const auto sender = engine->transcript_instance(
            engine::TranscriptInstanceKey{engine::KeyData{key["idx"], key["version"]}});
        ASSERT_TRUE(sender);
        EXPECT_EQ(test_support::ok(engine::history_session_id(*sender)), "s");
    }

    // While it is open, the same session (or any other) is refused.
    insert_session("other");
    EXPECT_EQ(rejection("transcript_restore_transcript_session", restore_payload("s")),
              "SessionStillActive");
    EXPECT_EQ(rejection("transcript_restore_transcript_session", restore_payload("other")),
              "SessionStillActive");
    give_back("s", key);
}

TEST_F(RestoreSession, ARecordingSessionBlocksRestoring) {
    insert_session("s");
    // No instance is created for this session: an active session in the history is enough to
    // refuse the restore.
    test_support::ok(history().write()->start_session("recording"));
    EXPECT_EQ(rejection("transcript_restore_transcript_session", restore_payload("s")),
              "SessionStillActive");
    EXPECT_TRUE(state_events().empty());
}

TEST_F(RestoreSession, SessionsWithoutTheirDatabaseAreNotFound) {
    insert_session("deleted", false);
    insert(entry("no-path", utc(2026, 3, 1, 9)));
    // The three ids fail for different reasons: no row at all, a row whose file was never created,
    // and a row that names no file.
    for (const std::string id : {"unknown", "deleted", "no-path"}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(rejection("transcript_restore_transcript_session", restore_payload(id)),
                  "SessionNotFound");
        // Checked on each pass, because a session left active would turn the next id's error into
        // SessionStillActive.
        EXPECT_FALSE(has_active_session());
    }
    EXPECT_EQ(answer("transcript_get_history_detail", {{"sessionId", "deleted"}})["isRestorable"],
              false);
    EXPECT_TRUE(state_events().empty());
}

TEST_F(RestoreSession, FailuresAfterActivatingLeaveNoActiveSession) {
    // A data file that is not a database.
    std::ofstream(insert_session("broken", false)) << "not a database, just some text";
    // The file exists, so the restore gets as far as opening it and fails there, after the session
    // was activated.
    EXPECT_EQ(rejection("transcript_restore_transcript_session", restore_payload("broken")),
              "Other");
    EXPECT_FALSE(has_active_session());

    // No engine to start the instance's loop in.
    insert_session("s");
    // The database of "s" is a good one, so the empty engine slot is the sole reason for this
    // failure.
    TearDown();
    EXPECT_EQ(rejection("transcript_restore_transcript_session", restore_payload("s")),
              "EngineNotInitialized");
    EXPECT_FALSE(has_active_session());
    EXPECT_TRUE(state_events().empty());
}

// A task that takes the engine slot and then the history's exclusive lock, as finishing a
// session does, runs beside restores without either waiting for the other forever.
TEST_F(RestoreSession, RestoringRacesWithATaskTakingTheEngineSlotThenTheHistory) {
    constexpr int ROUNDS = 200;
    insert_session("s");
    std::promise<void> finished;
    // The rounds get their own thread so that the main thread stays free to notice a deadlock; a
    // stuck thread could not be joined.
    std::thread rounds([&] {
        for (int round = 0; round < ROUNDS; ++round) {
            std::thread finalizer([&] {
                const engine::EngineSlot::Guard engine = engine::RAZUVOD_ENGINE.lock();
                // Both guards are named variables and live until the lambda ends, so the history
                // lock is requested and held while the engine slot is still locked.
                const auto history_lock = history().write();
                static_cast<void>(history_lock->has_active_session());
            });
            const Answer restored = testing::call(host, "transcript_restore_transcript_session",
                                                  restore_payload("s").dump());
            // Joined before the result is looked at, because leaving the loop with a joinable
            // std::thread would terminate the process.
            finalizer.join();
            EXPECT_TRUE(restored.resolved) << restored.json;
            if (!restored.resolved) {
                break;
            }
            // Without this the next round would be refused with SessionStillActive.
            give_back("s", json::Tree::parse(restored.json));
        }
        finished.set_value();
    });
    // A deadlock fails the run instead of hanging it.
    if (finished.get_future().wait_for(std::chrono::minutes(2)) != std::future_status::ready) {
        std::fputs("restore and the engine-then-history task deadlocked\n", stderr);
        // Leaves without running destructors or joining, since a join would wait for the
        // deadlocked thread forever.
        std::_Exit(EXIT_FAILURE);
    }
    rounds.join();
    // One event from each restore; the forwarders add the closings.
    std::size_t idle = 0;
    for (const EmittedEvent& event : state_events()) {
        // Counts just the Idle events, so 200 rounds must give 200 however many closing events
        // have arrived by now.
        idle += json::Tree::parse(event.payload_json)["state"] == "Idle" ? 1 : 0;
    }
    EXPECT_EQ(idle, static_cast<std::size_t>(ROUNDS));
}

// An event sink whose first emission fails; it counts the attempts.
class FailingOnceSink final : public events::EventSink {
  public:
    // Called on the forwarder's thread while the test waits or reads, hence the mutex. The attempt
    // is counted and announced before the outcome is decided, so waiters see failed emissions too,
    // while only successful ones are stored.
    Result<void> emit(std::string_view name, std::string payload_json) override {
        std::lock_guard lock(mutex_);
        ++attempts_;
        attempted_.notify_all();
        if (attempts_ == 1) {
            return fail(Error::key_not_found());
        }
        sent_.push_back({std::string(name), std::move(payload_json)});
        return {};
    }
    // Returns at once when the count has already been reached, so an emission that came before the
    // wait is not missed.
    void await_attempts(int count) {
        std::unique_lock lock(mutex_);
        attempted_.wait(lock, [&] { return attempts_ >= count; });
    }
    std::vector<EmittedEvent> sent() {
        std::lock_guard lock(mutex_);
        return sent_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable attempted_;
    int attempts_ = 0;
    std::vector<EmittedEvent> sent_;
};

TEST(InstanceStateForwarder, SendsEachChangeUntilTheWatchClosesAndGoesOnAfterAFailedEmission) {
    using engine::TranscriptInstanceState;
    auto sink = std::make_shared<FailingOnceSink>();
    const AppHandle app{.state = std::make_shared<ManagedState>(), .event_sink = sink};
    events::events().mount(app);
    constexpr engine::TranscriptInstanceKey KEY{engine::KeyData{4, 2}};
    rt::Watch<TranscriptInstanceState> watch(TranscriptInstanceState::Idle);
    // Held in an optional so that the test can destroy the sender, and thereby close the watch, at
    // a moment it chooses.
    std::optional<rt::WatchSender<TranscriptInstanceState>> sender = std::move(watch.sender);
    // Marks the initial Idle as seen; otherwise the forwarder could take it for a change and use
    // up the failing emission on it.
    watch.receiver.get_and_mark_seen();

    std::thread forwarder([&app, receiver = std::move(watch.receiver)]() mutable {
        forward_instance_state_changes(app, KEY, std::move(receiver));
    });
    sender->send(TranscriptInstanceState::Transcribing);  // its emission fails
    // Waits until the forwarder has picked up this state, so that the next one cannot replace it
    // unseen.
    sink->await_attempts(1);
    sender->send(TranscriptInstanceState::Stopping);
    sink->await_attempts(2);
    // A change made just before the loop drops its end is still sent.
    sender->send(TranscriptInstanceState::Closed);
    // Dropping the sender is what ends the forwarder's loop; the join below would otherwise never
    // return.
    sender.reset();
    forwarder.join();

    std::vector<json::Tree> sent;
    for (const EmittedEvent& event : sink->sent()) {
        EXPECT_EQ(event.name, STATE_EVENT);
        sent.push_back(json::Tree::parse(event.payload_json));
    }
    auto payload = [](const char* state) {
        return json::Tree{{"instanceKey", {{"idx", 4}, {"version", 2}}}, {"state", state}};
    };
    // Three states were sent and two arrive: Transcribing is lost with the failed emission and is
    // not sent again.
    EXPECT_EQ(sent, (std::vector<json::Tree>{payload("Stopping"), payload("Closed")}));
}

}  // namespace
}  // namespace razuvod::app::transcript
