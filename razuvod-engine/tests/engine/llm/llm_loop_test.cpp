/*
 * Runs a live LLM loop over scripted models through starts, stops, leases, failures, streams,
 * translations and its own end. A test scripts the models, calls start_loop, sends requests and
 * compares the replies with the counts of starts, closes and streams. To act while a request is
 * still being handled, a test queues it with a reply channel of its own or sends it from a spawned
 * task; a fake clock tells when a summary has reached its pause. The loop handles one request at a
 * time, so the answer to a later request also shows that the earlier ones are done.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "engine/event_loop/llm/llm_event.hpp"
#include "llm/tasks/template_prompt.hpp"
#include "llm_loop_fixture.hpp"
#include "runtime/oneshot.hpp"
#include "runtime/spawn.hpp"

namespace razuvod::engine::testing {
namespace {

using llm::LLMState;
using Kind = EngineError::Kind;

// Fields other than the name keep their defaults, so two devices made with the same name compare
// equal.
GGMLDeviceInfo device(std::string name) {
    GGMLDeviceInfo info;
    info.name = std::move(name);
    return info;
}

// Queues a request whose answer the test takes (or abandons) itself.
template <class Answer, class Request, class... Args>
rt::OneshotReceiver<Result<Answer>> queue(const LLMEventSender& llm, Args... args) {
    // The sending half travels inside the event while the caller keeps the receiver; destroying
    // that receiver is how a test abandons its request.
    auto [reply, answer] = rt::Oneshot<Result<Answer>>();
    // The reply goes in after the arguments, so Request must be an aggregate with its reply as the
    // last field.
    EXPECT_TRUE(llm.send(LLMEvent{Request{std::move(args)..., std::move(reply)}}, "LLM"));
    return std::move(answer);
}

TEST_F(LLMLoopTest, AStartLoadsTheModelOnceAndAStopUnloadsIt) {
    start_loop();
    EXPECT_EQ(state(), LLMState::NotStarted);
    ASSERT_TRUE(start(llm()));
    EXPECT_EQ(state(), LLMState::Ready);
    ASSERT_TRUE(start(llm()));
    EXPECT_EQ(models.starts(), 1u);
    // The scripted model has no worker to relay.
    EXPECT_EQ(process_state(), LLMState::NotStarted);

    ASSERT_TRUE(stop(llm()));
    EXPECT_EQ(models.closes(), 1u);
    EXPECT_EQ(state(), LLMState::NotStarted);
    // A stop without a model succeeds.
    ASSERT_TRUE(stop(llm()));
    EXPECT_EQ(models.closes(), 1u);
    EXPECT_EQ(state(), LLMState::NotStarted);
    EXPECT_EQ(process_state(), LLMState::NotStarted);

    // The next request that needs the model starts it again.
    EXPECT_EQ(prompt(llm(), hello()).value(), "ok");
    // One start was asked for explicitly, the other was made by this prompt after the stop.
    EXPECT_EQ(models.starts(), 2u);
}

TEST_F(LLMLoopTest, AMissingModelFileIsNotInstalledAndNothingStarts) {
    // SetUp has written the file, so it is removed before the loop can look for it.
    std::filesystem::remove(model_file);
    start_loop();
    auto started = start(llm());
    ASSERT_FALSE(started);
    EXPECT_EQ(root_kind(started.error()), Kind::NotAvailable);
    EXPECT_EQ(started.error().error().to_string(), "Not available Model file not installed");
    EXPECT_EQ(state(), LLMState::NotStarted);
    EXPECT_EQ(models.starts(), 0u);
    EXPECT_EQ(root_kind(prompt(llm(), hello()).error()), Kind::NotAvailable);

    // Nothing is held against the model: once the file is there it starts.
    std::ofstream(model_file) << "model";
    EXPECT_EQ(prompt(llm(), hello()).value(), "ok");
}

TEST_F(LLMLoopTest, AFailedStartLeavesNoModel) {
    models.fail_next_start(ErrorStack::create(EngineError::llm_process("no worker", "")));
    start_loop();
    auto started = start(llm());
    ASSERT_FALSE(started);
    EXPECT_EQ(root_kind(started.error()), Kind::LLMProcess);
    EXPECT_EQ(state(), LLMState::NotStarted);
    // An LLMProcess error is not fatal, so unlike after a dead worker the loop accepts a new start
    // without any recovery.
    ASSERT_TRUE(start(llm()));
    // The failed attempt is counted as well.
    EXPECT_EQ(models.starts(), 2u);
}

TEST_F(LLMLoopTest, StopIfUnusedStopsOnlyALoadedModelThatNoLeaseHolds) {
    start_loop();
    EXPECT_EQ(stop_if_unused(llm()).value(), LLMStopOutcome::AlreadyStopped);

    ASSERT_TRUE(start(llm()));
    {
        // The scope sets the moment of release: the lease is held for the checks inside and gone
        // before the next request, which already finds the model closed.
        TaskAssigner lease = get_task_assigner(llm()).value();
        EXPECT_EQ(stop_if_unused(llm()).value(), LLMStopOutcome::StillInUse);
        EXPECT_EQ(state(), LLMState::Ready);
        EXPECT_EQ(models.closes(), 0u);
        // Releasing the only lease finalises the model; the loop serves on.
    }
    EXPECT_EQ(stop_if_unused(llm()).value(), LLMStopOutcome::AlreadyStopped);
    EXPECT_EQ(models.closes(), 1u);

    ASSERT_TRUE(start(llm()));
    EXPECT_EQ(stop_if_unused(llm()).value(), LLMStopOutcome::Stopped);
    // One close came from the released lease, the other from this stop.
    EXPECT_EQ(models.closes(), 2u);
    EXPECT_EQ(state(), LLMState::NotStarted);
}

TEST_F(LLMLoopTest, AFatalErrorReachesTheRequesterWithTheModelStoppedAndLaterRequestsAreRefused) {
    // Only the first prompt is scripted to fail; the requests after it must be turned away before
    // they reach the model.
    models.queue_stream({std::unexpected(worker_died())});
    start_loop();
    auto failed = prompt(llm(), hello());
    ASSERT_FALSE(failed);
    EXPECT_EQ(root_kind(failed.error()), Kind::LLMFatalProcess);
    // Stopped before the reply was sent.
    EXPECT_EQ(models.closes(), 1u);
    EXPECT_EQ(state(), LLMState::NotStarted);

    // Taken after the failed prompt, so an unchanged count shows that the refused requests opened
    // no stream.
    const std::size_t streams = models.streams();
    // A prompt, an explicit start and a summary are all refused; in particular, a plain start does
    // not count as recovery.
    for (auto refused : {prompt(llm(), hello()).error(), start(llm()).error(),
                         create_summary_default(llm(), {"text"}).error()}) {
        EXPECT_EQ(root_kind(refused), Kind::LLMRecoveryRequired);
        EXPECT_EQ(refused.error().to_string(),
                  "LLM recovery is required before starting another request");
    }
    EXPECT_EQ(models.starts(), 1u);
    EXPECT_EQ(models.streams(), streams);
    EXPECT_EQ(state(), LLMState::NotStarted);
    // Requests that need no model are served.
    EXPECT_TRUE(get_task_assigner(llm()));
}

TEST_F(LLMLoopTest, ARequesterLeavingDuringASummaryPauseLetsTheQueuedRequestsRunAtOnce) {
    // Nothing advances this clock, so the summary's pause cannot run out by itself. If the queued
    // prompts are answered, it was the requester's leaving that ended the pause.
    rt::FakeClock clock;
    start_loop(clock);
    ASSERT_TRUE(start(llm()));
    EXPECT_EQ(llm().waiting_event_count(), 0u);

    auto summary = queue<std::string, LLMEvent::CreateSummaryDefault>(llm(), Texts{"text"});
    // In the pause before its prompt: the request being handled is not counted.
    clock.wait_for_sleepers(1);
    EXPECT_EQ(llm().waiting_event_count(), 0u);

    std::vector<rt::OneshotReceiver<Result<std::string>>> queued;
    for (int i = 0; i < 3; ++i) {
        queued.push_back(queue<std::string, LLMEvent::Prompt>(llm(), hello()));
    }
    // The loop is still held by the summary, so all three prompts are waiting.
    EXPECT_EQ(llm().waiting_event_count(), 3u);

    { auto abandoned = std::move(summary); }
    // Answered without the clock moving: the summary was given up in its pause.
    for (auto& answer : queued) {
        EXPECT_EQ(answer.recv().value().value(), "ok");
    }
    EXPECT_EQ(llm().waiting_event_count(), 0u);
    // One stream for each prompt; the abandoned summary never opened one.
    EXPECT_EQ(models.streams(), 3u);
}

TEST_F(LLMLoopTest, AGetTaskAssignerWhoseRequesterHasGoneFinalisesTheModelAndTheLoopServesOn) {
    start_loop();
    ASSERT_TRUE(start(llm()));
    { auto abandoned = queue<TaskAssigner, LLMEvent::GetTaskAssigner>(llm()); }
    // The lease that nobody received is released, and as the only one it finalises the model. This
    // prompt waits behind that request, so its answer shows that the loop survived, and it has to
    // load the model again, which makes the second start.
    EXPECT_EQ(prompt(llm(), hello()).value(), "ok");
    EXPECT_EQ(logged("No more task assigners, finalizing singleton event loop LLM"), 1u);
    EXPECT_EQ(logged("LLM task LocalLLM dropped"), 1u);
    EXPECT_EQ(models.closes(), 1u);
    EXPECT_EQ(models.starts(), 2u);
}

TEST_F(LLMLoopTest, ReleasingTheLastLeaseWhileRequestsWaitFinalisesTheModelAndServesThem) {
    rt::FakeClock clock;
    start_loop(clock);
    // Held in an optional so that the test can release it at a chosen moment.
    std::optional<TaskAssigner> lease = get_task_assigner(llm()).value();
    ASSERT_TRUE(start(llm()));
    auto summary = queue<std::string, LLMEvent::CreateSummaryDefault>(llm(), Texts{"text"});
    // Wait until the summary is in its pause; the loop is then surely busy when the prompt is
    // queued and the lease released.
    clock.wait_for_sleepers(1);
    auto waiting = queue<std::string, LLMEvent::Prompt>(llm(), hello());
    // The release happens while a prompt is waiting. The model must still be finalised, and the
    // prompt must be served by a fresh start instead of being lost.
    lease.reset();
    { auto abandoned = std::move(summary); }
    EXPECT_EQ(waiting.recv().value().value(), "ok");
    EXPECT_EQ(logged("LLM task LocalLLM dropped"), 1u);
    // The explicit start, then the one the waiting prompt needed.
    EXPECT_EQ(models.starts(), 2u);
}

TEST_F(LLMLoopTest, TheTaskRequestsRunOnTheModel) {
    start_loop();
    EXPECT_EQ(create_summary_default(llm(), {"a", "b"}).value(), "ok");
    // A single text comes back as it is, "one" and not the model's "ok"; with two texts only
    // success is checked.
    EXPECT_EQ(create_summary_multiple_default(llm(), {"one"}).value(), "one");
    EXPECT_TRUE(create_summary_multiple_default(llm(), {"one", "two"}));
    EXPECT_TRUE(create_proofread_default(llm(), {"ok"}));
    EXPECT_TRUE(get_summary_multiple_default_token_budget(llm()));
    EXPECT_TRUE(estimate_summary_multiple_default_input_tokens(llm(), {"one", "two"}));

    // The scripted model answers "ok", so the term is "ok" too and also occurs in the sentence
    // passed with it.
    GlossaryMatch match;
    match.text = "ok";
    auto selected = select_best_match_term(llm(), "it is ok", match);
    ASSERT_TRUE(selected) << selected.error();
    EXPECT_EQ(selected->selected_text, "ok");
    // All the requests above shared the model that the first one loaded.
    EXPECT_EQ(models.starts(), 1u);
}

TEST_F(LLMLoopTest, AStreamWhoseReceiverGoesAfterTheFirstItemIsGivenUpAndAnsweredWithSuccess) {
    models.queue_stream({text("a"), text("b"), text("c"), text("d"), stop()});
    start_loop();
    // With room for one item, the loop cannot send the whole stream ahead of the test: once "a" is
    // received, "b" can wait in the channel, but "c" has no place until the receiver is dropped.
    auto [choices, received] = rt::Channel<Result<StreamingChoice>>(1);
    // Sent from a task of its own, because this test has to receive and then drop the receiver
    // while the request is still being served.
    auto requester = rt::spawn("requester", [&, choices = std::move(choices)] {
        return stream_prompt(llm(), hello(), choices);
    });
    EXPECT_EQ(received.recv().value().value(), text("a").value());
    { auto dropped = std::move(received); }
    EXPECT_TRUE(requester.join().value());
    EXPECT_EQ(logged("Failed to send streaming choice: channel closed"), 1u);
    EXPECT_EQ(models.streams_given_up(), 1u);
    // A receiver that leaves is no failure of the model, so the model stays loaded.
    EXPECT_EQ(state(), LLMState::Ready);
}

TEST_F(LLMLoopTest, ErrorsInsideAStreamReachTheChoicesAndOnlyAFatalOneStopsTheModel) {
    const ErrorStack broken = ErrorStack::create(EngineError::not_available("piece"));
    // The two scripts are used in order, one for each pass of the loop below. The fatal one must
    // come last, since after it the loop refuses further prompts.
    models.queue_stream({text("a"), std::unexpected(broken), text("b"), stop()});
    models.queue_stream({text("a"), std::unexpected(worker_died())});
    start_loop();
    for (const bool fatal : {false, true}) {
        SCOPED_TRACE(fatal);
        auto [choices, received] = rt::Channel<Result<StreamingChoice>>(8);
        // The request itself succeeds in both passes; the errors arrive as items in the channel.
        ASSERT_TRUE(stream_prompt(llm(), hello(), choices));
        { auto only_the_loops = std::move(choices); }
        std::vector<Result<StreamingChoice>> items;
        // recv comes back empty only when no sender is left, so the test's own choices had to be
        // dropped first or this loop would not end.
        while (auto item = received.recv()) {
            items.push_back(std::move(*item));
        }
        if (!fatal) {
            // The stream goes on past an ordinary error: "a", the error, "b" and the stop item.
            ASSERT_EQ(items.size(), 4u);
            EXPECT_EQ(root_kind(items[1].error()), Kind::NotAvailable);
            EXPECT_EQ(items[2].value(), text("b").value());
            EXPECT_EQ(state(), LLMState::Ready);
        } else {
            // A fatal error is the last item: "a", then the error.
            ASSERT_EQ(items.size(), 2u);
            EXPECT_EQ(root_kind(items[1].error()), Kind::LLMFatalProcess);
            EXPECT_EQ(state(), LLMState::NotStarted);
            EXPECT_EQ(root_kind(prompt(llm(), hello()).error()), Kind::LLMRecoveryRequired);
        }
    }
    EXPECT_EQ(logged_starting("Error in streaming choice: Not available piece"), 1u);
    // One line from each pass; only the first pass names the piece.
    EXPECT_EQ(logged_starting("Error in streaming choice: "), 2u);
}

TEST_F(LLMLoopTest, ATranslationSendsEachPieceAndAnswersTheWhole) {
    start_loop();
    // Both pieces fit into the channel, so they can be read after the call has returned.
    auto [updates, received] = rt::Channel<TranslateStreamUpdate>(8);
    EXPECT_EQ(
        translate_stream(llm(), "hello", updates, Language::English, Language::Japanese).value(),
        "Hello");
    EXPECT_EQ(received.try_recv().value(),
              TranslateStreamUpdate{TranslateStreamUpdate::Delta{"Hel"}});
    EXPECT_EQ(received.try_recv().value(),
              TranslateStreamUpdate{TranslateStreamUpdate::Delta{"lo"}});

    { auto closed = std::move(received); }
    auto undelivered =
        translate_stream(llm(), "hello", updates, Language::English, Language::Japanese);
    // Unlike a streamed prompt, which is answered with success when its receiver goes, a
    // translation that cannot deliver its pieces fails.
    ASSERT_FALSE(undelivered);
    EXPECT_EQ(undelivered.error().error().to_string(), "Not available LLM");
}

TEST_F(LLMLoopTest, ADeviceChosenWhileTheModelRunsIsUsedFromItsNextStart) {
    start_loop();
    ASSERT_TRUE(start(llm()));
    ASSERT_TRUE(set_ggml_device_info(llm(), device("gpu")));
    // The model is already loaded, so this start changes nothing and the new device has to wait
    // for the stop and start below.
    ASSERT_TRUE(start(llm()));
    EXPECT_EQ(models.starts(), 1u);
    ASSERT_TRUE(stop(llm()));
    ASSERT_TRUE(start(llm()));
    // One configuration for each start: the first without a device, the second with the one chosen
    // in between.
    const auto configs = models.configs();
    ASSERT_EQ(configs.size(), 2u);
    EXPECT_EQ(configs[0].gpu_device, std::nullopt);
    EXPECT_EQ(configs[1].gpu_device, device("gpu"));
}

TEST_F(LLMLoopTest, FinishClosesTheModelOnceAndEndsTheLoop) {
    start_loop();
    ASSERT_TRUE(start(llm()));
    ASSERT_TRUE(finish(llm()));
    ASSERT_TRUE(loop.join());
    EXPECT_EQ(logged("LLM task LocalLLM dropped"), 1u);
    EXPECT_EQ(logged("Singleton event loop LLM finished"), 1u);
    EXPECT_EQ(models.closes(), 1u);

    // Every request fails on the sending side once the loop has ended.
    for (const auto& refused :
         {set_ggml_device_info(llm(), std::nullopt).error(), start(llm()).error()}) {
        EXPECT_EQ(refused.error().to_string(), "Not available LLM");
    }
    // Keeps TearDown from sending a second finish to the ended loop.
    sender.reset();
}

TEST_F(LLMLoopTest, AFailingCloseAtTheEndGoesToTheErrorCollector) {
    models.fail_next_close(ErrorStack::create(EngineError::llm_process("close", "")));
    start_loop();
    ASSERT_TRUE(start(llm()));
    // Dropping the only sender ends the loop with no requester waiting for a reply, so the error
    // from closing the model can be seen only through the collector.
    sender.reset();
    ASSERT_TRUE(loop.join());
    EXPECT_EQ(root_kind(errors.receiver.recv().value()), Kind::LLMProcess);
}

}  // namespace
}  // namespace razuvod::engine::testing
