// The summary-task commands over the real engine with a summarize loop whose instance and task
// are the engine tests' fakes.

#include "summarize_task/summarize_task_commands.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <utility>

#include "engine/event_loop/task/transcript_background_task.hpp"
#include "error/error.hpp"
#include "facade/engine_slot.hpp"
#include "fake_background_task.hpp"
#include "fake_instance_loop.hpp"
#include "runtime/clock.hpp"
#include "runtime/select.hpp"

namespace razuvod::app::commands::bodies {
namespace {

using engine::TranscriptSummarizeKey;
using State = engine::TranscriptBackgroundEventLoopState<TranscriptSummarizeKey>;

constexpr engine::TranscriptInstanceKey INSTANCE_KEY{engine::KeyData{7, 3}};
const TranscriptInstanceKeyView VIEW = TranscriptInstanceKeyView::from_key(INSTANCE_KEY);
// The same index with the version one higher, as a key for a later use of the same place would
// look.
const TranscriptInstanceKeyView OTHER_VERSION{VIEW.idx, VIEW.version + 1};

// Puts a fresh engine into the process-wide slot for each test and shuts it down afterwards. The
// commands find the engine through that slot, so a test passes them only a key.
class SummarizeTaskCommandsTest : public ::testing::Test {
  protected:
    void SetUp() override { engine::RAZUVOD_ENGINE.store(engine::RazuvodEngine::create()); }
    void TearDown() override {
        // Taking the engine empties the slot, so a second call does nothing. A test can therefore
        // call TearDown itself before the framework does.
        if (auto engine = engine::RAZUVOD_ENGINE.take()) {
            std::move(*engine).shutdown();
        }
    }

    // Starts a summarize loop for INSTANCE_KEY whose task only waits for its timer.
    engine::TranscriptBackgroundEventSender<TranscriptSummarizeKey> start_summarize_loop() {
        State state =
            State::create(instance.requests(), instance.postprocess_receiver(), clock).value();
        state.set_task_impl(std::make_unique<engine::testing::FakeTask<TranscriptSummarizeKey>>(
            record, engine::testing::TaskScript<TranscriptSummarizeKey>{}));
        // The guard is held until the return, so the engine cannot be taken from the slot between
        // adding the loop and fetching its sender.
        const engine::EngineSlot::Guard engine = engine::RAZUVOD_ENGINE.lock();
        EXPECT_TRUE(engine->add_transcript_summarize(std::move(state), INSTANCE_KEY));
        return *engine->transcript_summarize_with_instance_key(INSTANCE_KEY);
    }

    // No test advances this clock, so the task's timer does not come due and a loop ends only by a
    // cancel or the shutdown.
    rt::FakeClock clock;
    engine::testing::FakeInstance instance{INSTANCE_KEY};
    // Shared with the fake task, so the record can still be read after the loop has ended.
    std::shared_ptr<engine::testing::Observed<engine::testing::TaskRecord>> record =
        std::make_shared<engine::testing::Observed<engine::testing::TaskRecord>>();
};

TEST_F(SummarizeTaskCommandsTest, WithoutAnEngineBothFail) {
    // Empties the slot that SetUp filled.
    TearDown();
    for (const CommandError& error : {transcript_is_summarize_task_exists(VIEW).error(),
                                      transcript_cancel_summarize(VIEW).error()}) {
        EXPECT_EQ(error.error().kind(), Error::Kind::EngineNotInitialized);
        EXPECT_EQ(error.message(), "Engine has not been initialized yet");
    }
}

TEST_F(SummarizeTaskCommandsTest, WithoutALoopTheTaskDoesNotExistAndCancelDoesNothing) {
    // A missing loop is an ordinary answer, false, and not an error; cancelling it succeeds as
    // well.
    EXPECT_FALSE(transcript_is_summarize_task_exists(VIEW).value());
    EXPECT_TRUE(transcript_cancel_summarize(VIEW).has_value());

    // A key of another version finds no loop either.
    const auto loop = start_summarize_loop();
    EXPECT_FALSE(transcript_is_summarize_task_exists(OTHER_VERSION).value());
    EXPECT_TRUE(transcript_cancel_summarize(OTHER_VERSION).has_value());
    // The loop is still open, so the cancel with the wrong version did not reach it.
    EXPECT_FALSE(loop.is_closed());
}

TEST_F(SummarizeTaskCommandsTest, CancelAbortsTheSummaryAndEndsTheLoop) {
    const auto loop = start_summarize_loop();
    EXPECT_TRUE(transcript_is_summarize_task_exists(VIEW).value());

    EXPECT_TRUE(transcript_cancel_summarize(VIEW).has_value());
    // The record is read only after the loop has closed; read earlier, its count could still
    // change.
    rt::select_biased({loop.when_closed()});
    EXPECT_EQ(record->read([](const engine::testing::TaskRecord& r) { return r.finals; }), 0);

    // Once it has ended, the loop is gone for both commands.
    EXPECT_FALSE(transcript_is_summarize_task_exists(VIEW).value());
    EXPECT_TRUE(transcript_cancel_summarize(VIEW).has_value());
}

}  // namespace
}  // namespace razuvod::app::commands::bodies
