// Stopping a transcript's LLM post-processing over the real engine, with a summarize loop whose
// instance and task are the engine tests' fakes. The task can be held inside a step where a
// cancel cannot reach it, so its loop stays open until the test lets it go.

#include "llm_postprocess_cancel/llm_postprocess_cancel.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/event_loop/task/transcript_background_task.hpp"
#include "error/error.hpp"
#include "facade/engine_slot.hpp"
#include "fake_background_task.hpp"
#include "fake_instance_loop.hpp"
#include "runtime/clock.hpp"
#include "runtime/select.hpp"

namespace razuvod::app {
namespace {

using namespace std::chrono_literals;
using engine::TranscriptSummarizeKey;
using engine::testing::TaskRecord;
using State = engine::TranscriptBackgroundEventLoopState<TranscriptSummarizeKey>;

constexpr engine::TranscriptInstanceKey INSTANCE_KEY{engine::KeyData{7, 3}};

class LlmPostprocessCancelTest : public ::testing::Test {
  protected:
    void SetUp() override { engine::RAZUVOD_ENGINE.store(engine::RazuvodEngine::create()); }
    void TearDown() override {
        release_step();
        if (auto engine = engine::RAZUVOD_ENGINE.take()) {
            std::move(*engine).shutdown();
        }
    }

    // Starts a summarize loop for INSTANCE_KEY and waits until its task is inside a step that
    // only release_step() ends.
    void start_held_loop() {
        State state =
            State::create(instance.requests(), instance.postprocess_receiver(), loop_clock).value();
        auto wake = state.shared().wake_sender;
        state.set_task_impl(std::make_unique<engine::testing::FakeTask<TranscriptSummarizeKey>>(
            record, engine::testing::TaskScript<TranscriptSummarizeKey>{
                        .step = [held = released](int, engine::TranscriptBackgroundSharedData&) {
                            held.wait();
                            return Result<bool>(false);
                        }}));
        {
            const engine::EngineSlot::Guard engine = engine::RAZUVOD_ENGINE.lock();
            ASSERT_TRUE(engine->add_transcript_summarize(std::move(state), INSTANCE_KEY));
            loop = engine->transcript_summarize_with_instance_key(INSTANCE_KEY);
        }
        wake.send(std::monostate{});
        record->wait_until([](const TaskRecord& r) { return r.steps >= 1; });
    }

    void release_step() {
        if (!step_released) {
            step_released = true;
            release.set_value();
        }
    }

    // Runs the cancel on its own thread and moves the wait's clock on one poll at a time; after
    // `release_after` polls the held step is let go and the loop ends.
    Result<void> cancel_polling(std::optional<int> release_after) {
        auto cancelled = std::async(std::launch::async, [&] {
            return cancel_transcript_llm_postprocess_tasks(INSTANCE_KEY, wait_clock);
        });
        for (int poll = 0; poll < 250; ++poll) {
            wait_clock.wait_for_sleepers(1);
            if (release_after == poll) {
                release_step();
                rt::select_biased({loop->when_closed()});
                wait_clock.advance(20ms);
                break;
            }
            wait_clock.advance(20ms);
        }
        return cancelled.get();
    }

    rt::FakeClock loop_clock;  // the task's timer
    rt::FakeClock wait_clock;  // the polls of the wait
    engine::testing::FakeInstance instance{INSTANCE_KEY};
    std::shared_ptr<engine::testing::Observed<TaskRecord>> record =
        std::make_shared<engine::testing::Observed<TaskRecord>>();
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    bool step_released = false;
    std::optional<engine::TranscriptBackgroundEventSender<TranscriptSummarizeKey>> loop;
};

TEST_F(LlmPostprocessCancelTest, WithoutAnEngineItFails) {
    TearDown();
    const CommandResult<commands::Unit> answer =
        commands::bodies::transcript_continue_without_llm_postprocess(
            commands::TranscriptInstanceKeyView::from_key(INSTANCE_KEY));
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error().error().kind(), Error::Kind::EngineNotInitialized);
}

TEST_F(LlmPostprocessCancelTest, WithoutLoopsItSucceedsAtOnce) {
    // The wait's clock never moves: a poll would never return.
    EXPECT_TRUE(cancel_transcript_llm_postprocess_tasks(INSTANCE_KEY, wait_clock).has_value());
}

TEST_F(LlmPostprocessCancelTest, ALoopThatEndsAfterAFewPollsSucceeds) {
    start_held_loop();
    EXPECT_TRUE(cancel_polling(3).has_value());
    EXPECT_EQ(record->read([](const TaskRecord& r) { return r.finals; }), 0);
}

TEST_F(LlmPostprocessCancelTest, ALoopThatNeverEndsFailsAfterFiveSeconds) {
    start_held_loop();
    const Result<void> cancelled = cancel_polling(std::nullopt);

    ASSERT_FALSE(cancelled.has_value());
    EXPECT_EQ(cancelled.error().error().to_string(), "deadline has elapsed");
    EXPECT_EQ(
        cancelled.error().contexts(),
        std::vector<std::string>{"Timed out while stopping transcript LLM post-processing tasks"});
    EXPECT_EQ(cancelled.error().next(), nullptr);
    EXPECT_FALSE(loop->is_closed());
}

}  // namespace
}  // namespace razuvod::app
