// The instance lifecycle commands over the real engine, real instance loops on session
// databases in a temporary folder, and a real history.

#include "transcript/instance/lifecycle_commands.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "collected_errors.hpp"
#include "engine/event_loop/task/transcript_background_task.hpp"
#include "engine/event_loop/transcript_instance.hpp"
#include "engine/notification_center/notification_center.hpp"
#include "facade/engine_slot.hpp"
#include "fake_background_task.hpp"
#include "llm_postprocess_cancel/llm_postprocess_cancel.hpp"
#include "llm_postprocess_cancel/postprocess_control_lock.hpp"
#include "runtime/channel.hpp"
#include "runtime/clock.hpp"
#include "runtime/select.hpp"
#include "runtime/spawn.hpp"
#include "services/event_loop/audio_pipeline.hpp"
#include "testing/ok.hpp"
#include "testing/temp_dir.hpp"
#include "transcript/history/history_state.hpp"

namespace razuvod::app::commands::bodies {
namespace {

namespace fs = std::filesystem;
using engine::TranscriptInstanceEventSender;
using test_support::ok;

const std::string KEY_NOT_FOUND = "Key not found";
const std::string NOT_INITIALIZED = "Engine has not been initialized yet";
const std::string NO_SLOT = "Not found: Transcript instance";

// A command's answer in short: its message when it failed, else "null", "true"/"false", or the
// value's own text for a state and a title; "ok" for lists.
template <class T>
std::string outcome(const CommandResult<T>& result) {
    if (!result) {
        return result.error().message();
    }
    if constexpr (std::is_same_v<T, Unit>) {
        return "null";
    } else if constexpr (std::is_same_v<T, bool>) {
        return *result ? "true" : "false";
    } else if constexpr (std::is_same_v<T, TranscriptInstanceState>) {
        return std::string(engine::transcript_instance_state_name(*result));
    } else if constexpr (std::is_same_v<T, Text>) {
        return *result;
    } else {
        return "ok";
    }
}

class LifecycleCommands : public ::testing::Test {
  protected:
    // A running instance loop on a session database of its own, its history session started
    // when `in_history`.
    struct Recording {
        std::optional<std::string> session_id;
        TranscriptInstanceKeyView key;
        TranscriptInstanceEventSender sender;
    };

    Recording start_recording(bool in_history = true) {
        std::optional<std::string> session_id;
        fs::path database = dir.path() / ("free_" + std::to_string(++free_databases) + ".db");
        if (in_history) {
            session_id = ok(history->write()->start_session("meeting"));
            database = *history->read()->get_session(*session_id)->internal_session_dir /
                       "transcript_data.db";
        }
        engine::TranscriptInstance instance = ok(engine::TranscriptInstance::create(database));
        const engine::EngineSlot::Guard slot = engine::RAZUVOD_ENGINE.lock();
        const engine::TranscriptInstanceKey key =
            ok(slot->add_transcript_instance(std::move(instance)));
        TranscriptInstanceEventSender sender = *slot->transcript_instance(key);
        ok(engine::set_history_session_id(sender, session_id));
        return {session_id, TranscriptInstanceKeyView::from_key(key), std::move(sender)};
    }

    // Every command on the key, in a fixed order with finalize last.
    std::vector<std::string> outcomes(TranscriptInstanceKeyView key) {
        return {outcome(transcript_instance_is_alive(key)),
                outcome(transcript_instance_is_task_alive(key)),
                outcome(transcript_instance_get_state(key)),
                outcome(transcript_instance_get_title(*history, key)),
                outcome(transcript_instance_get_all_transcript_data(key)),
                outcome(transcript_instance_get_all_summaries(key)),
                outcome(transcript_instance_postprocess(key)),
                outcome(transcript_instance_finalize(*history, key))};
    }

    // Starts a summarize loop for the recording whose task runs `final_step` as its last pass.
    void start_summarize_loop(
        const Recording& recording,
        std::function<Result<void>(engine::TranscriptBackgroundSharedData&)> final_step) {
        using Key = engine::TranscriptSummarizeKey;
        auto requests = engine::make_instance_requests(recording.sender);
        auto state = ok(engine::TranscriptBackgroundEventLoopState<Key>::create(
            requests, ok(requests->get_postprocess_event_receiver()), loop_clock));
        state.set_task_impl(std::make_unique<engine::testing::FakeTask<Key>>(
            task_record, engine::testing::TaskScript<Key>{.final_step = std::move(final_step)}));
        ok(engine::RAZUVOD_ENGINE.lock()->add_transcript_summarize(std::move(state),
                                                                   recording.key.to_key()));
    }

    rt::FakeClock loop_clock;  // the background task's timer, which never fires here
    std::shared_ptr<engine::testing::Observed<engine::testing::TaskRecord>> task_record =
        std::make_shared<engine::testing::Observed<engine::testing::TaskRecord>>();
    test_support::TempDir dir{"razuvod-lifecycle-commands"};
    // The application's observers listen on the bus all along; a notification sent while
    // nobody listens is an engine error, which the dispatcher reports when it gets to it.
    rt::BroadcastReceiver<engine::NotificationType> bus = engine::NotificationCenter::subscribe();
    engine::testing::CollectedErrors engine_slot;
    std::shared_ptr<HistoryState> history = std::make_shared<HistoryState>(
        ok(engine::TranscriptManager::create({.transcripts_dir = dir.path() / "transcripts",
                                              .history_db_path = dir.path() / "history.db"})),
        [](const fs::path&) -> Result<void> { return {}; });
    int free_databases = 0;
};

TEST_F(LifecycleCommands, KeysThatNameNoOpenInstanceAndAnEmptySlot) {
    const Recording running = start_recording();
    Recording closing = start_recording(false);
    // The loop closes its own queue while the engine still holds its slot.
    ok(engine::close(closing.sender));
    rt::select_biased({closing.sender.when_closed()});

    const std::vector<std::string> stale = {"false",       KEY_NOT_FOUND, KEY_NOT_FOUND,
                                            KEY_NOT_FOUND, KEY_NOT_FOUND, KEY_NOT_FOUND,
                                            KEY_NOT_FOUND, NO_SLOT};
    std::vector<std::string> closed = stale;
    closed.back() = "null";
    struct Case {
        std::string name;
        TranscriptInstanceKeyView key;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"stale version", {running.key.idx, running.key.version + 1}, stale},
        {"index past the slots", {running.key.idx + 1000, running.key.version}, stale},
        {"closed loop with its slot", closing.key, closed},
        // Its slot is gone now.
        {"closed loop after finalize", closing.key, stale},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(outcomes(c.key), c.expected);
    }
    // None of them touched the running instance.
    EXPECT_EQ(outcome(transcript_instance_is_alive(running.key)), "true");

    std::move(*engine::RAZUVOD_ENGINE.take()).shutdown();
    const std::vector<std::string> empty = {NOT_INITIALIZED, NOT_INITIALIZED, NOT_INITIALIZED,
                                            NOT_INITIALIZED, NOT_INITIALIZED, NOT_INITIALIZED,
                                            NOT_INITIALIZED, "null"};
    EXPECT_EQ(outcomes(running.key), empty);
}

TEST_F(LifecycleCommands, QueriesAnswerFromTheInstanceAndTheHistory) {
    const Recording recording = start_recording();
    EXPECT_EQ(outcome(transcript_instance_is_alive(recording.key)), "true");
    EXPECT_EQ(outcome(transcript_instance_get_state(recording.key)), "Idle");
    EXPECT_EQ(outcome(transcript_instance_get_title(*history, recording.key)), "meeting");
    EXPECT_EQ(transcript_instance_get_all_transcript_data(recording.key).value(),
              List<TranscriptDataV1>{});
    EXPECT_EQ(transcript_instance_get_all_summaries(recording.key).value(),
              List<TranscriptSummaryV1>{});

    // Leases.
    EXPECT_EQ(outcome(transcript_instance_is_task_alive(recording.key)), "false");
    {
        const engine::TaskAssigner lease =
            ok(engine::get_instance_task_assigner(recording.sender, "test"));
        EXPECT_EQ(outcome(transcript_instance_is_task_alive(recording.key)), "true");
    }
    EXPECT_EQ(outcome(transcript_instance_is_task_alive(recording.key)), "false");

    // Transcriptions by their earliest segment.
    const auto spoken = [](double at, std::string text) {
        return TranscriptDataV1{
            .transcript = {engine::SegmentV1{
                .text = std::move(text), .global_start = at, .global_end = at + 1}}};
    };
    ok(engine::insert(recording.sender, spoken(5.0, "later")));
    ok(engine::insert(recording.sender, spoken(1.0, "first")));
    const List<TranscriptDataV1> data =
        transcript_instance_get_all_transcript_data(recording.key).value();
    ASSERT_EQ(data.size(), 2u);
    EXPECT_EQ(data[0].transcript.at(0).text, "first");
    EXPECT_EQ(data[1].transcript.at(0).text, "later");

    // Summaries in the order stored.
    ok(engine::add_transcript_summary(recording.sender, {.summary = "final", .is_final = true}));
    ok(engine::add_transcript_summary(recording.sender, {.summary = "part"}));
    const List<TranscriptSummaryV1> summaries =
        transcript_instance_get_all_summaries(recording.key).value();
    ASSERT_EQ(summaries.size(), 2u);
    EXPECT_EQ(summaries[0].summary, "final");
    EXPECT_EQ(summaries[1].summary, "part");

    // Post-processing is signalled on every call; the instance stays open.
    engine::SignalReceiver signal = ok(engine::get_postprocess_event_receiver(recording.sender));
    for (int call = 0; call < 2; ++call) {
        EXPECT_EQ(outcome(transcript_instance_postprocess(recording.key)), "null");
        EXPECT_TRUE(signal.has_changed());
        signal.get_and_mark_seen();
    }
    EXPECT_EQ(outcome(transcript_instance_is_alive(recording.key)), "true");

    // A title needs a history session that is still active.
    ok(engine::set_history_session_id(recording.sender, std::nullopt));
    EXPECT_EQ(outcome(transcript_instance_get_title(*history, recording.key)), KEY_NOT_FOUND);
    ok(engine::set_history_session_id(recording.sender, recording.session_id));
    ok(history->write()->dispose_session(*recording.session_id));
    EXPECT_EQ(outcome(transcript_instance_get_title(*history, recording.key)), KEY_NOT_FOUND);
}

TEST_F(LifecycleCommands, FinalizeRecountsTheStatisticsThenClosesForGood) {
    const Recording recording = start_recording();
    ok(engine::add_audio_device_info(recording.sender,
                                     {"Mic", true, engine::AudioDeviceType::Microphone}));
    ok(engine::new_speaker(recording.sender, engine::SpeakerV1{.id = 1, .name = "Alice"}));
    for (int n = 0; n < 3; ++n) {
        ok(engine::insert(recording.sender,
                          TranscriptDataV1{.transcript = {engine::SegmentV1{.text = "hello"}}}));
    }

    EXPECT_EQ(outcome(transcript_instance_finalize(*history, recording.key)), "null");
    {
        const HistoryState::ReadGuard held = history->read();
        const engine::TranscriptSession* session = held->get_session(*recording.session_id);
        ASSERT_NE(session, nullptr);
        EXPECT_EQ(session->segment_count, 3);
        EXPECT_EQ(session->device_count, 1u);
        EXPECT_EQ(session->speaker_count, 1u);
        EXPECT_EQ(session->participants, std::vector<std::string>{"Alice"});
    }
    rt::select_biased({recording.sender.when_closed()});
    EXPECT_EQ(outcome(transcript_instance_is_alive(recording.key)), "false");
    EXPECT_EQ(outcome(transcript_instance_get_state(recording.key)), KEY_NOT_FOUND);
    EXPECT_EQ(outcome(transcript_instance_finalize(*history, recording.key)), NO_SLOT);
}

TEST_F(LifecycleCommands, FinalizeWithoutAnActiveHistorySessionOnlyCloses) {
    const Recording recording = start_recording();
    ok(engine::insert(recording.sender,
                      TranscriptDataV1{.transcript = {engine::SegmentV1{.text = "hello"}}}));
    ok(history->write()->dispose_session(*recording.session_id));

    EXPECT_EQ(outcome(transcript_instance_finalize(*history, recording.key)), "null");
    EXPECT_FALSE(history->read()->has_active_session());
    EXPECT_EQ(outcome(transcript_instance_is_alive(recording.key)), "false");
}

}  // namespace
}  // namespace razuvod::app::commands::bodies

namespace razuvod::app::commands::bodies {
namespace {

// The summary a task stores in its last pass reaches the session before it closes.
TEST_F(LifecycleCommands, FinalizeLetsTheLlmTasksFinishTheirLastPassFirst) {
    const Recording recording = start_recording();
    start_summarize_loop(recording,
                         [](engine::TranscriptBackgroundSharedData& shared) -> Result<void> {
                             RZ_TRY(shared.instance_sender->add_transcript_summary(
                                 engine::TranscriptSummaryV1{.summary = "last pass"}));
                             return {};
                         });

    EXPECT_EQ(outcome(transcript_instance_finalize(*history, recording.key)), "null");
    EXPECT_EQ(task_record->read([](const engine::testing::TaskRecord& r) { return r.finals; }), 1);
    rt::select_biased({recording.sender.when_closed()});
    const fs::path database =
        *history->read()->get_session(*recording.session_id)->internal_session_dir /
        "transcript_data.db";
    engine::TranscriptInstance reopened = ok(engine::TranscriptInstance::create(database));
    const std::vector<engine::TranscriptSummaryV1> summaries =
        ok(reopened.get_all_transcript_summaries());
    ASSERT_EQ(summaries.size(), 1U);
    EXPECT_EQ(summaries[0].summary, "last pass");
    EXPECT_THAT(engine_slot.drain(), ::testing::IsEmpty());
}

// Closing without waiting: stopping the tasks ends the wait, and the session closes.
TEST_F(LifecycleCommands, StoppingTheLlmTasksEndsTheWaitOfFinalize) {
    const Recording recording = start_recording();
    engine::testing::Observed<bool> in_last_pass;
    start_summarize_loop(recording, [&](engine::TranscriptBackgroundSharedData&) -> Result<void> {
        in_last_pass.update([](bool& in) { in = true; });
        rt::sleep_for(loop_clock, std::chrono::hours(1));  // until cancelled
        return {};
    });

    auto closing = rt::spawn(
        "finalize", [&] { return outcome(transcript_instance_finalize(*history, recording.key)); });
    in_last_pass.wait_until([](bool in) { return in; });
    EXPECT_EQ(outcome(transcript_continue_without_llm_postprocess(recording.key)), "null");
    EXPECT_EQ(closing.join().value(), "null");
    rt::select_biased({recording.sender.when_closed()});
    EXPECT_EQ(outcome(transcript_instance_is_alive(recording.key)), "false");
}

// The rows of the audio a stopped session still had queued reach it before it closes: closing
// waits until the session's pipelines have ended.
TEST_F(LifecycleCommands, FinalizeWaitsUntilThePipelinesHaveStoredTheirLastRows) {
    const Recording recording = start_recording();
    const engine::TranscriptAudioPipelineKey pipeline_key{engine::KeyData{9001, 1}};
    {
        // A stand-in for the pipeline's loop: only its key matters to the session.
        rt::Channel<engine::TranscriptAudioPipelineEvent> queue(1);
        ok(engine::add_audio_pipeline_sender(
            recording.sender,
            engine::TranscriptAudioPipelineEventSender(std::move(queue.sender), {pipeline_key})));
    }
    auto state = ok(engine::get_instance_state_watch(recording.sender));
    while (state.get_and_mark_seen() != TranscriptInstanceState::Transcribing) {
        ASSERT_TRUE(state.changed());
    }

    auto closing = std::async(std::launch::async, [&] {
        return outcome(transcript_instance_finalize(*history, recording.key));
    });
    // Finalize holds the session's post-processing lock while it waits (or, without the wait,
    // has already closed the session).
    while (PostprocessControlLock::users(recording.key.to_key()) == 0 &&
           closing.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
        std::this_thread::yield();
    }
    // The pipeline's last batch is answered: its row is stored, then the pipeline ends.
    ok(engine::insert(recording.sender,
                      TranscriptDataV1{.transcript = {engine::SegmentV1{.text = "last"}}}));
    engine::NotificationCenter::spawn_notify(
        engine::NotificationType::AudioPipelineFinished{pipeline_key});

    EXPECT_EQ(closing.get(), "null");
    EXPECT_EQ(history->read()->get_session(*recording.session_id)->segment_count, 1);
}

// 再試行 pressed while the session closes: the restart waits for the close and then finds the
// session gone, instead of building tasks that the close would cut short.
TEST_F(LifecycleCommands, ARestartDuringTheWaitOfFinalizeRunsOnlyOnceTheSessionHasClosed) {
    const Recording recording = start_recording();
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    engine::testing::Observed<bool> in_last_pass;
    start_summarize_loop(recording, [&, released](engine::TranscriptBackgroundSharedData&) {
        in_last_pass.update([](bool& in) { in = true; });
        released.wait();
        return Result<void>();
    });
    auto closing = std::async(std::launch::async, [&] {
        return outcome(transcript_instance_finalize(*history, recording.key));
    });
    in_last_pass.wait_until([](bool in) { return in; });

    // What the restart does first: it takes the lock, then looks the session up.
    auto restart = std::async(std::launch::async, [&] {
        const PostprocessControlLock::Guard restarting(recording.key.to_key());
        return outcome(transcript_instance_is_alive(recording.key));
    });
    while (PostprocessControlLock::users(recording.key.to_key()) < 2 &&
           restart.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
        std::this_thread::yield();
    }
    release.set_value();

    EXPECT_EQ(closing.get(), "null");
    EXPECT_EQ(restart.get(), "false");
}

}  // namespace
}  // namespace razuvod::app::commands::bodies
