// The restart of a recording's LLM post-processing over the real engine: the failed models'
// loops are recovered and the set-ups of the managed recording-start services run again; the
// wait for the old tasks runs on a fake clock.

#include "llm_tasks/llm_postprocess_restart.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "error/error.hpp"
#include "fake_background_task.hpp"
#include "llm_postprocess_cancel/llm_postprocess_cancel.hpp"
#include "llm_postprocess_cancel/postprocess_control_lock.hpp"
#include "llm_task_fixture.hpp"
#include "llm_tasks/proofread_task_setup.hpp"
#include "llm_tasks/summarization_task_setup.hpp"
#include "llm_tasks/translation_task_setup.hpp"
#include "runtime/clock.hpp"
#include "runtime/select.hpp"

namespace razuvod::app::llm_tasks {
namespace {

using namespace std::chrono_literals;
using Mode = TranscriptLlmProofreadModelMode;

// Swaps the three set-ups for recorders by default, so a test can see whether and in what order
// they ran without building tasks; use_real_setups() puts the real ones back. The wait for old
// tasks runs on wait_clock, which moves only when a test advances it.
class LlmPostprocessRestartTest : public LlmTaskSetupTest {
  protected:
    void SetUp() override {
        LlmTaskSetupTest::SetUp();
        services->setup_summarization_task = recorded("summarize");
        services->setup_proofread_task = recorded("proofread");
        services->setup_translation_task = recorded("translate");
        // The app's state shares this object with the fixture, so use_real_setups() still takes
        // effect when a test calls it after SetUp.
        page.app.state->manage(services);
    }
    void TearDown() override {
        // Comes first, because a task still held in its step could not end while the base class
        // tears down.
        release_step();
        LlmTaskSetupTest::TearDown();
    }

    // A set-up that only notes that it ran, and for which session.
    LlmTaskSetup recorded(std::string name) {
        return [this, name = std::move(name)](const LlmTaskContext& context) -> Result<void> {
            // The order of the names is the order of the set-ups, which a test compares.
            ran.push_back(name);
            EXPECT_EQ(context.instance_key, key);
            EXPECT_EQ(context.history_session_id, std::nullopt);
            return {};
        };
    }
    // The real set-ups; the title generator is never reached here.
    void use_real_setups() {
        // Wrapped, since the real summary set-up takes a title generator as a second argument; the
        // other two fit the type as they are.
        services->setup_summarization_task = [](const LlmTaskContext& context) {
            return setup_summarization_task(
                context, [](AppHandle, std::string, std::string, engine::LLMEventSender) {
                    return Result<void>();
                });
        };
        services->setup_proofread_task = setup_proofread_task;
        services->setup_translation_task = setup_translation_task;
    }

    // With wait_clock standing still, a restart that has to wait for a running task does not
    // return by itself. Tests that call this directly therefore have no task to stop or expect the
    // restart to end before it stops one; the others run it on a thread of its own and advance the
    // clock.
    Result<void> restart(std::vector<AIModelType> failed) {
        return restart_llm_postprocess(settings, page.app, key, std::move(failed), wait_clock);
    }

    // A summary loop for the instance whose task stays inside a step, where a cancel cannot
    // reach it, until release_step().
    void start_held_summary_loop() {
        using State = engine::TranscriptBackgroundEventLoopState<engine::TranscriptSummarizeKey>;
        auto requests = engine::make_instance_requests(*instance);
        State state =
            ok(State::create(requests, ok(requests->get_postprocess_event_receiver()), loop_clock));
        // Copied out now, because the state is moved into the engine below and cannot be asked
        // afterwards.
        auto wake = state.shared().wake_sender;
        state.set_task_impl(
            std::make_unique<engine::testing::FakeTask<engine::TranscriptSummarizeKey>>(
                record,
                engine::testing::TaskScript<engine::TranscriptSummarizeKey>{
                    .step = [held = released](int, engine::TranscriptBackgroundSharedData&) {
                        held.wait();
                        return Result<bool>(false);
                    }}));
        ok(engine::RAZUVOD_ENGINE.lock()->add_transcript_summarize(std::move(state), key));
        // loop_clock is never advanced, so this message, not the timer, brings the task to its
        // step.
        wake.send(std::monostate{});
        // Without this wait a cancel could arrive before the step has begun, and the loop might
        // end at once.
        record->wait_until([](const engine::testing::TaskRecord& r) { return r.steps >= 1; });
    }
    void release_step() {
        // A promise can be set only once and a second set_value() throws; the flag makes repeated
        // calls harmless.
        if (!step_released) {
            step_released = true;
            release.set_value();
        }
    }

    std::shared_ptr<RecordingStartServices> services =
        std::make_shared<RecordingStartServices>(RecordingStartServices::system());
    std::vector<std::string> ran;
    rt::FakeClock wait_clock;  // the polls of the wait for the old tasks
    rt::FakeClock loop_clock;  // the held task's timer
    std::shared_ptr<engine::testing::Observed<engine::testing::TaskRecord>> record =
        std::make_shared<engine::testing::Observed<engine::testing::TaskRecord>>();
    std::promise<void> release;
    // Initialised from `release`, which therefore has to be declared before it.
    std::shared_future<void> released = release.get_future().share();
    bool step_released = false;
};

TEST_F(LlmPostprocessRestartTest, NoFailedModelLeavesTheRunningTasksAlone) {
    settings.lock()->translate_transcript = true;
    ok(setup_translation_task(context()));

    ok(restart({}));

    EXPECT_TRUE(translate_loop());
    // The one start belongs to the set-up above; an empty list recovers nothing and stops nothing.
    EXPECT_EQ(models.starts(), 1U);
    EXPECT_TRUE(ran.empty());
}

TEST_F(LlmPostprocessRestartTest, AModelNamedTwiceIsRecoveredOnceAndEveryTaskIsBuiltAgain) {
    ok(restart({AIModelType::Gemma4_E4B_IT, AIModelType::Gemma4_E4B_IT}));

    // A recovery starts the model again.
    EXPECT_EQ(models.starts(), 1U);
    EXPECT_EQ(ran, (std::vector<std::string>{"summarize", "proofread", "translate"}));
    // The command's lease ended with it: the loop let the model go.
    EXPECT_EQ(stop_if_unused(AIModelType::Gemma4_E4B_IT), LLMStopOutcome::AlreadyStopped);
}

TEST_F(LlmPostprocessRestartTest, WhatCannotBeFoundFailsBeforeAnyTaskIsStopped) {
    struct Case {
        const char* name;
        std::vector<AIModelType> failed;
        bool close_instance;
        std::string what;
    };
    // In the first case a model that can be found comes before one that cannot. As no start is
    // expected at all, the whole list has to be looked up before the first recovery.
    const std::vector<Case> cases = {
        {"a model without a loop",
         {AIModelType::Gemma4_E4B_IT, AIModelType::LLMQwen3_1_7B},
         false,
         "LLM"},
        {"a closed instance", {AIModelType::Gemma4_E4B_IT}, true, "Transcript instance"},
    };
    settings.lock()->translate_transcript = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets an instance and a database of its own, so the one closed in the second
        // case has no effect on others.
        open_instance(std::string(c.name) + ".db");
        ok(setup_translation_task(context()));
        // Taken after the set-up, which may start a model itself, so that only starts made by the
        // restart would change the count.
        const std::size_t starts = models.starts();
        if (c.close_instance) {
            // The close is only requested here; the wait below makes sure that the restart meets
            // an instance that is really closed.
            ok(engine::RAZUVOD_ENGINE.lock()->close_transcript_instance(key));
            (void)rt::select_biased({instance->when_closed()});
        }

        const Result<void> done = restart(c.failed);

        ASSERT_FALSE(done.has_value());
        EXPECT_EQ(downcast<Error>(done.error().error())->kind(), Error::Kind::NotInitialized);
        EXPECT_NE(done.error().to_string().find(c.what), std::string::npos)
            << done.error().to_string();
        // Left out for the closed instance, where the test itself has interfered with the task's
        // surroundings.
        if (!c.close_instance) {
            EXPECT_TRUE(translate_loop());
        }
        EXPECT_EQ(models.starts(), starts);
        EXPECT_TRUE(ran.empty());
    }
}

TEST_F(LlmPostprocessRestartTest, ATaskThatDoesNotEndInFiveSecondsStopsTheRestartBeforeRecovery) {
    start_held_summary_loop();
    // Runs on another thread because the restart blocks in its wait while this thread moves the
    // clock.
    auto restarted =
        std::async(std::launch::async, [&] { return restart({AIModelType::Gemma4_E4B_IT}); });
    // One poll every 20 ms: the 250th makes the 5 s.
    for (int poll = 0; poll < 250; ++poll) {
        // The clock may move only once the restart is asleep on it. An advance made earlier would
        // not count for the next sleep, and 250 steps would no longer add up to the 5 s.
        wait_clock.wait_for_sleepers(1);
        wait_clock.advance(20ms);
    }
    const Result<void> done = restarted.get();

    ASSERT_FALSE(done.has_value());
    EXPECT_EQ(
        done.error().contexts(),
        std::vector<std::string>{"Timed out while stopping transcript LLM post-processing tasks"});
    // The step is still held, so the loop is alive after the restart has given up; TearDown lets
    // it go.
    EXPECT_TRUE(summarize_loop());
    // The held task is a fake that starts no model, so any start would come from a recovery.
    EXPECT_EQ(models.starts(), 0U);
    EXPECT_TRUE(ran.empty());
}

TEST_F(LlmPostprocessRestartTest, FailedRecoveriesAreChainedAndNoTaskIsBuilt) {
    for (int i = 0; i < 2; ++i) {
        // One failure for each of the two models. Both starts are counted below, so the first
        // failure must not keep the second model from being tried.
        models.fail_next_start(ErrorStack::create(engine::EngineError::llm_process("start", "")));
    }

    const Result<void> done = restart({AIModelType::Gemma4_E4B_IT, AIModelType::Gemma4_12B_IT});

    ASSERT_FALSE(done.has_value());
    // The second error hangs on the first through next(); without the link one of the two failures
    // would be lost to the caller.
    ASSERT_NE(done.error().next(), nullptr) << done.error().debug_string();
    EXPECT_EQ(models.starts(), 2U);
    EXPECT_TRUE(ran.empty());
}

TEST_F(LlmPostprocessRestartTest, AFailingProofreadingSetUpLeavesTheOthersRebuiltAndIsReturned) {
    use_real_setups();
    {
        // The block ends the lock on the settings before the restart, which is handed the same
        // settings and whose set-ups read them.
        const auto locked = settings.lock();
        locked->summarize_transcript = true;
        // Proofreading with this model is refused with an error meant for the user, while the
        // summary and translation can be set up.
        locked->llm_proofread_transcript_model_mode = Mode::enabled(AIModelType::TranslateGemma4B);
        locked->translate_transcript = true;
    }

    const Result<void> done = restart({AIModelType::Gemma4_E4B_IT});

    ASSERT_FALSE(done.has_value());
    EXPECT_EQ(downcast<Error>(done.error().error())->kind(), Error::Kind::DisplayToUser);
    // Just one set-up failed, so nothing is chained to its error.
    EXPECT_EQ(done.error().next(), nullptr) << done.error().debug_string();
    const std::vector<std::string> lines = setup_lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "ERROR Failed to restart transcript proofreading task"),
              lines.end());
    EXPECT_TRUE(summarize_loop());
    EXPECT_FALSE(proofread_loop());
    EXPECT_TRUE(translate_loop());
}

// The page's 再試行 pressed twice: the second restart waits for the first, then stops the tasks
// the first built, so the session keeps one loop of each kind, and going on without the LLM
// stops them all.
TEST_F(LlmPostprocessRestartTest, TwoRestartsOfOneSessionRunOneAfterTheOther) {
    use_real_setups();
    {
        const auto locked = settings.lock();
        locked->summarize_transcript = true;
        locked->llm_proofread_transcript_model_mode = Mode::enabled(AIModelType::Gemma4_E2B_IT);
        locked->translate_transcript = true;
    }
    // The real clock is used throughout this test: later restarts have running tasks to stop, and
    // nobody here advances a fake one.
    ok(restart_llm_postprocess(settings, page.app, key, {AIModelType::Gemma4_E4B_IT},
                               rt::real_clock()));
    ASSERT_TRUE(summarize_loop() && proofread_loop() && translate_loop());

    // The first restart is held while its recovery starts the model again.
    std::atomic<bool> hold_next_start{true};
    std::promise<void> entered;
    std::promise<void> go_on;
    std::shared_future<void> may_go_on = go_on.get_future().share();
    on_model_start = [&, may_go_on] {
        // exchange() lets exactly one start see true, so only the first restart is held and the
        // second one's recovery passes straight through.
        if (hold_next_start.exchange(false)) {
            entered.set_value();
            may_go_on.wait();
        }
    };
    const auto restart_now = [&] {
        return restart_llm_postprocess(settings, page.app, key, {AIModelType::Gemma4_E4B_IT},
                                       rt::real_clock());
    };
    auto first = std::async(std::launch::async, restart_now);
    // The first restart is known to be inside its recovery from here on, so the second cannot
    // overtake it.
    entered.get_future().wait();
    auto second = std::async(std::launch::async, restart_now);
    // The second one waits for the first (bounded, so that the first is let go in any case).
    const auto limit = std::chrono::steady_clock::now() + 10s;
    // The count takes in the restart that holds the lock as well as the one waiting for it, so 2
    // means that the second has arrived.
    while (PostprocessControlLock::users(key) < 2 && std::chrono::steady_clock::now() < limit) {
        std::this_thread::yield();
    }
    // Has to be an EXPECT: an ASSERT would return before go_on is set, and the destructors of the
    // std::async futures would then wait for a restart that never ends.
    EXPECT_EQ(PostprocessControlLock::users(key), 2U);
    go_on.set_value();
    ok(first.get());
    // Success here shows that the second restart could stop the tasks the first had built and put
    // new ones in their place.
    ok(second.get());
    EXPECT_TRUE(summarize_loop() && proofread_loop() && translate_loop());

    ok(cancel_transcript_llm_postprocess_tasks(key, rt::real_clock()));
    EXPECT_FALSE(summarize_loop());
    EXPECT_FALSE(proofread_loop());
    EXPECT_FALSE(translate_loop());
    // No entry for the session remains once both restarts and the cancel are done.
    EXPECT_EQ(PostprocessControlLock::users(key), 0U);
}

}  // namespace
}  // namespace razuvod::app::llm_tasks
