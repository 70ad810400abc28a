/*
 * Drives an instance event loop over a fake state and checks how it ends: by the release of its
 * last lease, by a stop request, by its queue closing, or not at all because init failed. Each
 * test creates the loop through the fixture, sends requests through the returned sender, and reads
 * the outcome from the captured log and from a journal shared with the fake state. While the loop
 * runs, a test has to wait on the journal or on an answered request before it checks; after a join
 * it can read directly.
 */
#include "engine/event_loop/task/instance.hpp"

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
using testing::FakeInstanceData;
using testing::FakeInstanceOptions;
using testing::FakeInstanceState;
using testing::Journal;

class InstanceLoopTest : public log::testing::LogCaptureTest {
  protected:
    // Hands the fixture's current journal and gate to the fake state, so a test that wants another
    // gate must replace finishing_gate before calling this.
    Result<InstanceEventLoop::Started<FakeEvent, FakeInstanceData>> start(
        FakeInstanceOptions options) {
        return InstanceEventLoop::create<FakeEvent>(
            "Fake", FakeInstanceState(journal, options, finishing_gate), FakeInstanceData{7},
            RazuvodEngineErrorCollector(errors.sender));
    }

    int finish_calls() {
        return journal->read([](const Journal& j) { return j.finish_calls; });
    }

    std::shared_ptr<Journal> journal = std::make_shared<Journal>();
    std::shared_ptr<std::latch> finishing_gate = testing::open_gate();
    rt::Channel<ErrorStack> errors{RazuvodEngineErrorCollector::CAPACITY};
};

TEST_F(InstanceLoopTest, ReleasingTheLastLeaseStartsFinishingWhenTheStateAllowsIt) {
    auto started = start({.zero_leases_finish = true});
    ASSERT_TRUE(started);
    auto& [loop, sender] = *started;
    // The 7 is the id that start put into FakeInstanceData, read back through the sender.
    EXPECT_EQ(sender.data().id, 7);
    { auto lease = testing::take_lease(sender, "pipeline"); }

    // The loop ends although its sender is still here.
    ASSERT_TRUE(loop.join());
    EXPECT_EQ(finish_calls(), 1);
    EXPECT_EQ(sink->count("No more task assigners, finalizing instance event loop Fake"), 1u);
    EXPECT_EQ(sink->count("Instance event loop Fake finished"), 1u);
    EXPECT_TRUE(sender.is_closed());
}

TEST_F(InstanceLoopTest, ReleasingTheLastLeaseDoesNotFinishAStateThatRefuses) {
    auto started = start({.zero_leases_finish = false});
    ASSERT_TRUE(started);
    auto& [loop, sender] = *started;
    { auto lease = testing::take_lease(sender, "background task"); }
    // The hook runs on the loop, not in this test, so wait until it has seen a count of zero.
    // Without the wait the checks below could pass before the state was even asked.
    journal->wait_until([](const Journal& j) {
        return !j.counts_seen_by_hook.empty() && j.counts_seen_by_hook.back() == 0;
    });

    // Getting an answer at all shows that the loop still serves requests after the refusal.
    EXPECT_EQ(testing::ping(sender).value(), 0u);
    EXPECT_EQ(finish_calls(), 0);
    EXPECT_EQ(sink->count("No more task assigners, finalizing instance event loop Fake"), 0u);

    ASSERT_TRUE(testing::stop(sender));
    ASSERT_TRUE(loop.join());
    EXPECT_EQ(finish_calls(), 1);
}

TEST_F(InstanceLoopTest, RequestsArrivingWhileFinishingAreDroppedUnanswered) {
    // Has to come before start. The closed gate keeps the loop in its finishing phase until
    // count_down below, which gives the ping a fixed moment to arrive in.
    finishing_gate = testing::closed_gate();
    auto started = start({});
    ASSERT_TRUE(started);
    auto& [loop, sender] = *started;
    ASSERT_TRUE(testing::stop(sender));

    // The loop is now waiting for its finishing task.
    auto during_finishing = testing::ping(sender);
    // The send is accepted, but the reply channel is dropped without an answer, hence
    // ReplyChannelClosed here and NotAvailable after the loop has ended.
    ASSERT_FALSE(during_finishing);
    EXPECT_TRUE(during_finishing.error().error().is<rt::ReplyChannelClosed>());
    EXPECT_EQ(sink->count("Received force cancel event: Fake"), 1u);
    EXPECT_EQ(journal->read([](const Journal& j) { return j.force_cancelled; }), 1);

    finishing_gate->count_down();
    ASSERT_TRUE(loop.join());
    EXPECT_EQ(sink->count("Instance event loop Fake finished"), 1u);

    // Nothing is handled after the loop has ended.
    auto after_end = testing::ping(sender);
    ASSERT_FALSE(after_end);
    EXPECT_TRUE(root_is(after_end.error(), EngineError::Kind::NotAvailable));
}

TEST_F(InstanceLoopTest, QueueClosedEndsTheLoopThroughItsFinishingTask) {
    auto started = start({});
    ASSERT_TRUE(started);
    auto& [loop, sender] = *started;
    // Queued before the only sender is destroyed, so the journal shows that closing the queue does
    // not discard events already in it.
    testing::record(sender, 1);
    { auto gone = std::move(sender); }

    ASSERT_TRUE(loop.join());
    EXPECT_EQ(journal->read([](const Journal& j) { return j.recorded; }), std::vector<int>{1});
    EXPECT_EQ(finish_calls(), 1);
}

TEST_F(InstanceLoopTest, InitFailureIsReturnedAndNoLoopStarts) {
    // Init runs as part of creation, so its error comes back from start and there is no loop to
    // join.
    auto started = start({.init_fails = true});
    ASSERT_FALSE(started);
    EXPECT_TRUE(root_is(started.error(), EngineError::Kind::NotInitialized));
    // The creation site is recorded after init's own.
    EXPECT_EQ(started.error().callers().size(), 2u);
    EXPECT_EQ(sink->count("Initialized instance event loop Fake"), 0u);
    EXPECT_EQ(finish_calls(), 0);
}

}  // namespace
}  // namespace razuvod::engine
