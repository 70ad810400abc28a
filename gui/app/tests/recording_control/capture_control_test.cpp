// Pausing and resuming capture: the order and the first failure over scripted pipeline loops,
// and the commands over the engine's slot and the recording handle.

#include "recording_control/capture_control.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "../commands/call_recorder.hpp"
#include "commands/command_table.hpp"
#include "error/engine_error.hpp"
#include "facade/engine_slot.hpp"
#include "json/tree.hpp"
#include "runtime/channel.hpp"
#include "runtime/error_adapters.hpp"
#include "runtime/spawn.hpp"

namespace razuvod::app {
namespace {

using Event = engine::TranscriptAudioPipelineEvent;

// How a scripted loop treats the pause and resume requests it receives; Ended: the loop has
// ended before any request.
enum class Script { Answer, Finalized, DropReply, Ended };

// An audio-pipeline loop that answers pause and resume requests as scripted and counts them.
class ScriptedPipeline {
  public:
    // Opens the channel, keeps the sending end and moves the receiving end into a thread of its
    // own. The thread captures this, so the object has to stay in place until the destructor has
    // joined it.
    explicit ScriptedPipeline(Script script) {
        auto [sender, receiver] = rt::Channel<Event>(engine::EVENT_QUEUE_CAPACITY);
        sender_.emplace(std::move(sender), engine::TranscriptAudioPipelineEventData{});
        loop_ = rt::spawn("ScriptedPipeline", [this, script,
                                               receiver = std::move(receiver)]() mutable {
            // Returning destroys the receiver held by the lambda, which closes the channel for the
            // sender.
            if (script == Script::Ended) {
                return;
            }
            // Waits for the next request and ends once no sender is left.
            while (auto event = receiver.recv()) {
                // Counted before the reply goes out, so when a caller has its answer, or has seen
                // the reply dropped, the count already includes that request.
                ++requests_;
                std::visit(
                    [&](auto& request) {
                        using Request = std::decay_t<decltype(request)>;
                        // Only pause and resume are answered; any other request is counted and
                        // then dropped.
                        if constexpr (std::is_same_v<Request, Event::Pause> ||
                                      std::is_same_v<Request, Event::Resume>) {
                            // DropReply matches neither branch. The reply sender is then destroyed
                            // with the event at the end of this round, and the waiting caller
                            // finds its reply channel closed.
                            if (script == Script::Answer) {
                                (void)request.reply.send(Result<void>{});
                            } else if (script == Script::Finalized) {
                                (void)request.reply.send(fail(
                                    engine::EngineError::transcript_audio_pipeline_finalized()));
                            }
                        }
                    },
                    event->request);
            }
        });
    }
    ~ScriptedPipeline() {
        // The sender has to go before the join: while one is alive, recv() keeps waiting and the
        // join would never return. Copies given out through sender() must be gone by then too.
        sender_.reset();
        (void)loop_.join();
    }

    const engine::TranscriptAudioPipelineEventSender& sender() const { return *sender_; }
    int requests() const { return requests_; }

  private:
    // Optional so that the destructor can drop it before it joins the loop.
    std::optional<engine::TranscriptAudioPipelineEventSender> sender_;
    // Atomic because the loop's thread writes it while the test's thread reads it.
    std::atomic<int> requests_ = 0;
    rt::JoinHandle<void> loop_;
};

TEST(PausePipelines, StopsAtTheFirstFailureWithoutAskingTheRest) {
    struct Case {
        const char* name;
        Script second;
        // A plain function pointer is enough, as the checks below capture nothing.
        bool (*expected)(const ErrorStack&);
    };
    const std::vector<Case> cases = {
        {"finalised", Script::Finalized,
         [](const ErrorStack& error) {
             return engine::root_is(error,
                                    engine::EngineError::Kind::TranscriptAudioPipelineFinalized);
         }},
        {"lost reply", Script::DropReply,
         [](const ErrorStack& error) { return error.error().is<rt::ReplyChannelClosed>(); }},
    };
    for (const Case& c : cases) {
        // New pipelines for each case, so the counts start at 0.
        ScriptedPipeline first(Script::Answer);
        ScriptedPipeline second(c.second);
        ScriptedPipeline third(Script::Answer);

        // The first agrees, the second fails, and its error is returned as it came. The third is
        // never asked, which gives the counts 1, 1 and 0 below.
        const Result<void> paused =
            pause_pipelines({first.sender(), second.sender(), third.sender()});

        ASSERT_FALSE(paused.has_value()) << c.name;
        EXPECT_TRUE(c.expected(paused.error())) << c.name << ": " << paused.error().debug_string();
        EXPECT_EQ(first.requests(), 1) << c.name;
        EXPECT_EQ(second.requests(), 1) << c.name;
        EXPECT_EQ(third.requests(), 0) << c.name;
    }
}

TEST(ResumePipelines, AsksEveryPipelineInOrderAndFailsOnAClosedLoop) {
    ScriptedPipeline first(Script::Answer);
    ScriptedPipeline second(Script::Answer);
    ASSERT_TRUE(resume_pipelines({first.sender(), second.sender()}).has_value());
    EXPECT_EQ(first.requests(), 1);
    EXPECT_EQ(second.requests(), 1);

    ScriptedPipeline ended(Script::Ended);
    // The loop ends on its own thread, so the test waits until the channel is closed. A request
    // sent earlier might still be accepted into the queue and then fail in another way than
    // NotAvailable.
    while (!ended.sender().is_closed()) {
        std::this_thread::yield();
    }
    const Result<void> resumed = resume_pipelines({ended.sender()});
    ASSERT_FALSE(resumed.has_value());
    EXPECT_TRUE(engine::root_is(resumed.error(), engine::EngineError::Kind::NotAvailable));
}

class CaptureControlCommandsTest : public ::testing::Test {
  protected:
    void SetUp() override { host.state().manage(std::make_shared<ManagedEngineState>()); }
    // The engine's slot is global, so an engine left in it would reach the next test. take()
    // empties the slot, and nothing is shut down if the test stored no engine.
    void TearDown() override {
        if (auto engine = engine::RAZUVOD_ENGINE.take()) {
            std::move(*engine).shutdown();
        }
    }

    HeadlessHost host{commands::command_table()};
};

TEST_F(CaptureControlCommandsTest, WithoutAnEngineOnlyStopSucceeds) {
    // These four need an engine and reject without one. Stop does not: having nothing to stop is a
    // success and answers null.
    for (const char* command : {"engine_pause_capture", "engine_restart_capture",
                                "get_transcript_instances", "get_transcriber_state"}) {
        const Answer answer = testing::call(host, command);
        EXPECT_FALSE(answer.resolved) << command;
        EXPECT_EQ(json::Tree::parse(answer.json)["type"], "EngineNotInitialized") << command;
    }
    const Answer stopped = testing::call(host, "engine_stop");
    EXPECT_TRUE(stopped.resolved);
    EXPECT_EQ(stopped.json, "null");
}

TEST_F(CaptureControlCommandsTest, WithoutPipelinesPauseAndRestartAnswerNull) {
    // A new engine has no pipelines, so pause and restart have nobody to ask and succeed.
    engine::RAZUVOD_ENGINE.store(engine::RazuvodEngine::create());
    for (const char* command : {"engine_pause_capture", "engine_restart_capture"}) {
        const Answer answer = testing::call(host, command);
        EXPECT_TRUE(answer.resolved) << command;
        EXPECT_EQ(answer.json, "null") << command;
    }
    EXPECT_EQ(testing::call(host, "get_transcript_instances").json, "[]");
}

// A page that subscribed after the transcriber's last change reads its backlog as it stands.
TEST_F(CaptureControlCommandsTest, TheTranscribersStateIsReadAsItStands) {
    // A new engine's transcriber has nothing waiting, so its state reads as zeros and false.
    engine::RAZUVOD_ENGINE.store(engine::RazuvodEngine::create());
    EXPECT_EQ(
        testing::call(host, "get_transcriber_state").json,
        R"({"waitingCount":0,"waitingDuration":{"secs":0,"nanos":0},"isTranscribing":false})");

    // Changes the state through the same sender the transcriber owns. The lock on the slot ends
    // with this statement, before the command needs the engine.
    engine::RAZUVOD_ENGINE.lock()->transcriber().data().state_sender.modify(
        [](engine::TranscriberState& state) {
            // Two items lasting 2500 ms together come out as secs 2 and nanos 500000000.
            state.add_waiting(2, std::chrono::milliseconds(2500));
            state.is_transcribing = true;
        });
    const Answer answer = testing::call(host, "get_transcriber_state");
    EXPECT_TRUE(answer.resolved);
    EXPECT_EQ(
        answer.json,
        R"({"waitingCount":2,"waitingDuration":{"secs":2,"nanos":500000000},"isTranscribing":true})");
}

TEST_F(CaptureControlCommandsTest, StopAnswersOnlyOnceTheRecordingHandleIsFree) {
    // Declared outside the block, so it is still there when the answer arrives after the lock is
    // released.
    testing::CallRecorder recorder;
    {
        // While the test holds this lock, stop cannot finish. The invoke below has to return
        // without waiting for the answer, or this thread would block on its own lock.
        const auto held = host.state().get<ManagedEngineState>()->lock();
        host.invoke("engine_stop", Payload::from_json(json::Tree::object()), recorder.resolver());
        EXPECT_TRUE(recorder.answers().empty());
    }
    // The lock went with the block, so the command can now go on; the test waits for its single
    // answer.
    const std::vector<Answer> answers = recorder.wait_for(1);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].json, "null");
}

}  // namespace
}  // namespace razuvod::app
