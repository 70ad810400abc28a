/*
 * Runs real singleton event loops over a fake state and pins down how such a loop ends and what it
 * leaves behind. Requests go in through the sender that start returns, the state notes its work in
 * a shared journal, and errors that have no caller to go to arrive in the collector's channel.
 * Tests that depend on queue order hold the loop at a gate, queue their requests and only then
 * open it. Final counts are read after join, when the loop can add nothing more.
 */
#include "engine/event_loop/task/singleton.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "fake_loop_state.hpp"
#include "log/testing/log_capture.hpp"
#include "runtime/channel.hpp"
#include "runtime/error_adapters.hpp"

namespace razuvod::engine {
namespace {

using testing::FakeEvent;
using testing::FakeSingletonState;
using testing::Journal;

class SingletonLoopTest : public log::testing::LogCaptureTest {
  protected:
    SingletonEventLoop::Started<FakeEvent, NoData> start(bool finish_fails = false) {
        return SingletonEventLoop::create<FakeEvent>(
            "Fake", FakeSingletonState(journal, finish_fails), collector);
    }

    // Takes what is already queued without waiting, so call it after join if the errors of the
    // ending loop matter.
    std::vector<ErrorStack> collected() {
        std::vector<ErrorStack> errors;
        while (auto error = collected_errors.try_recv()) {
            errors.push_back(std::move(*error));
        }
        return errors;
    }

    std::shared_ptr<Journal> journal = std::make_shared<Journal>();
    // Must stay above collector and collected_errors, which are initialised from its two ends in
    // declaration order.
    rt::Channel<ErrorStack> errors{RazuvodEngineErrorCollector::CAPACITY};
    RazuvodEngineErrorCollector collector{errors.sender};
    rt::Receiver<ErrorStack>& collected_errors = errors.receiver;
};

TEST_F(SingletonLoopTest, DrainsItsQueueAfterTheLastSenderIsGoneAndFinishesOnce) {
    auto [loop, sender] = start(/*finish_fails=*/true);
    auto gate = testing::closed_gate();
    testing::hold(sender, gate);
    for (int value = 1; value <= 3; ++value) {
        testing::record(sender, value);
    }
    { auto gone = std::move(sender); }
    // Opened only once the sender is gone, so the three records are still waiting at that moment
    // and have to be drained from a queue nobody can add to.
    gate->count_down();

    ASSERT_TRUE(loop.join());
    EXPECT_EQ(journal->read([](const Journal& j) { return j.recorded; }),
              (std::vector<int>{1, 2, 3}));
    // Still one call although finish failed: the loop does not try again.
    EXPECT_EQ(journal->read([](const Journal& j) { return j.finish_calls; }), 1);
    // The failed finish went to the collector, not to a caller.
    const auto errors = collected();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_TRUE(root_is(errors[0], EngineError::Kind::NotInitialized));
    EXPECT_EQ(sink->messages(),
              (std::vector<std::string>{"Initialized singleton event loop Fake",
                                        "Singleton event loop Fake finished"}));
}

TEST_F(SingletonLoopTest, LastLeaseReleasedFinalisesTheStateAndTheLoopKeepsServing) {
    auto [loop, sender] = start();
    {
        auto lease = testing::take_lease(sender, "reader");
        ASSERT_TRUE(lease);
    }
    // The lease's release is seen before the next request.
    EXPECT_EQ(testing::ping(sender).value(), 0u);
    // The ping's answer shows that the loop has dealt with the release, so the count can be read
    // without joining.
    EXPECT_EQ(journal->read([](const Journal& j) { return j.finish_calls; }), 1);
    EXPECT_EQ(sink->count("No more task assigners, finalizing singleton event loop Fake"), 1u);

    testing::record(sender, 7);
    EXPECT_EQ(testing::ping(sender).value(), 1u);
    { auto gone = std::move(sender); }
    ASSERT_TRUE(loop.join());
    // One finish came from the released lease and the second from the end of the loop, after state
    // had been recorded again in between.
    EXPECT_EQ(journal->read([](const Journal& j) { return j.finish_calls; }), 2);
}

TEST_F(SingletonLoopTest, AcceptReturningTrueEndsTheLoopWhileSendersRemain) {
    auto [loop, sender] = start();
    auto gate = testing::closed_gate();
    testing::hold(sender, gate);
    auto [stop_reply, stop_answer] = rt::Oneshot<Result<void>>();
    ASSERT_TRUE(sender.send(FakeEvent{FakeEvent::Stop{std::move(stop_reply)}}, "FakeService"));
    // Queued while the gate is closed, which guarantees that it stands behind the stop request.
    auto queued_behind_stop = testing::queue_ping(sender);
    gate->count_down();

    ASSERT_TRUE(loop.join());
    EXPECT_TRUE(stop_answer.recv().has_value());
    // What was queued behind the stop is dropped unanswered.
    EXPECT_FALSE(queued_behind_stop.recv().has_value());
    EXPECT_EQ(journal->read([](const Journal& j) { return j.finish_calls; }), 1);

    // The sender outlives the loop here, so a late request must come back with an error instead of
    // waiting for an answer.
    auto late = testing::ping(sender);
    ASSERT_FALSE(late);
    const EngineError* root = root_engine_error(late.error());
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->kind(), EngineError::Kind::NotAvailable);
    EXPECT_EQ(late.error().to_string(), "Not available FakeService\n");
    EXPECT_TRUE(sender.is_closed());
}

TEST_F(SingletonLoopTest, FaultInsideTheStateSurfacesOnlyThroughJoin) {
    auto [loop, sender] = start();
    ASSERT_TRUE(sender.send(FakeEvent{FakeEvent::Panic{}}, "FakeService"));

    auto joined = loop.join();
    ASSERT_FALSE(joined);
    EXPECT_TRUE(joined.error().error().is<rt::TaskJoinError>());
    // The fault is reported through join alone, so the collector must not receive a second copy.
    EXPECT_TRUE(collected().empty());
    // Joined once; a second join has nothing to wait for.
    EXPECT_TRUE(loop.join());
}

}  // namespace
}  // namespace razuvod::engine
