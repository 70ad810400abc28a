/*
 * Checks bounded and unbounded channels: order, waiting for room, timeouts, and what each end sees
 * when the other goes away. An end is dropped by moving it into a local of a small block, which
 * destroys it at a known point. Tasks play the waiting side, and a fake clock drives the timeouts.
 */
#include "runtime/channel.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "runtime/clock.hpp"
#include "runtime/oneshot.hpp"
#include "runtime/select.hpp"
#include "runtime/spawn.hpp"

namespace razuvod::rt {
namespace {

using namespace std::chrono_literals;

TEST(Channel, DeliversWhatItHoldsAfterTheSendersAreGoneThenReportsClosed) {
    auto [tx, rx] = Channel<std::string>(4);
    {
        Sender<std::string> second = tx;
        ASSERT_TRUE(tx.send("first"));
        ASSERT_TRUE(second.send("second"));
        // Both senders end with this block, so the channel has no sender left while two messages
        // are still queued.
        Sender<std::string> gone = std::move(tx);
    }
    EXPECT_TRUE(rx.senders_gone());
    EXPECT_EQ(rx.recv(), "first");
    EXPECT_EQ(rx.try_recv(), "second");

    auto closed = rx.recv();
    ASSERT_FALSE(closed);
    EXPECT_EQ(closed.error().text(), "channel closed");
    EXPECT_TRUE(rx.try_recv().error().is_closed());
}

TEST(Channel, FullQueueMakesTrySendFailAndSendWaitForRoom) {
    auto [tx, rx] = Channel<int>(2);
    ASSERT_TRUE(tx.try_send(1));
    ASSERT_TRUE(tx.try_send(2));

    auto refused = tx.try_send(3);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().is_full());
    EXPECT_EQ(refused.error().text(), "channel full");
    // A refused message travels back inside the error, so a caller can retry it without keeping a
    // copy.
    EXPECT_EQ(refused.error().value(), 3);
    EXPECT_EQ(tx.len(), 2u);

    // The queue already holds 1 and 2, so the producer's send of 3 cannot finish until the loop
    // below takes an item.
    auto producer = spawn("producer", [tx = tx]() mutable {
        for (int i = 3; i <= 6; ++i) {
            if (!tx.send(i)) {
                return false;
            }
        }
        return true;
    });
    std::vector<int> received;
    while (received.size() < 6) {
        // Two is the capacity, so this would fail if a waiting send slipped its item in before
        // there was room.
        EXPECT_LE(rx.len(), 2u);
        received.push_back(*rx.recv());
    }
    EXPECT_EQ(received, (std::vector<int>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(producer.join(), true);
}

TEST(Channel, GoneReceiverFailsSendersAndDropsQueuedRequests) {
    auto [tx, rx] = Channel<OneshotSender<int>>(4);
    auto [reply, answer] = Oneshot<int>();
    ASSERT_TRUE(tx.send(std::move(reply)));
    { auto gone = std::move(rx); }

    // The queued request's reply is destroyed with the queue, so its caller is not left
    // waiting.
    EXPECT_EQ(answer.recv().error().text(), "reply channel closed");

    EXPECT_TRUE(tx.is_closed());
    // With the receiver gone the closed source is ready at once, so the select returns its index,
    // 0, without blocking.
    EXPECT_EQ(select_biased({tx.when_closed()}), 0u);
    auto [unused_reply, unused_answer] = Oneshot<int>();
    auto failed = tx.send(std::move(unused_reply));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().text(), "channel closed");
    // The reply sender can only be moved, so it is taken out of the first error and offered again;
    // the second refusal is also for being closed, not full.
    EXPECT_TRUE(tx.try_send(std::move(failed.error()).value()).error().is_closed());
}

TEST(Channel, SenderWaitingOnAFullQueueFailsWhenTheReceiverGoes) {
    auto [tx, rx] = Channel<int>(1);
    ASSERT_TRUE(tx.send(1));
    // The send may start before or after the receiver goes. Nothing ever takes the 1, so it fails
    // either way.
    auto blocked = spawn("blocked", [tx = tx]() mutable { return tx.send(2).has_value(); });
    { auto gone = std::move(rx); }
    EXPECT_EQ(blocked.join(), false);
}

TEST(Channel, TimedReceiveReportsTimeoutItemOrClosed) {
    FakeClock clock;
    auto [tx, rx] = Channel<int>(1);
    auto [outcome_tx, outcome_rx] = Channel<std::string>(1);

    auto waiter = spawn("waiter", [&clock, rx = std::move(rx), outcome_tx = outcome_tx]() mutable {
        for (int i = 0; i < 3; ++i) {
            auto got = rx.recv_timeout(clock, 5s);
            (void)outcome_tx.send(got ? std::to_string(*got) : std::string(got.error().text()));
        }
    });
    // The waiter must be asleep before the clock moves; otherwise its 5 s deadline would be
    // counted from the advanced time and never be reached.
    clock.wait_for_sleepers(1);
    clock.advance(5s);
    EXPECT_EQ(outcome_rx.recv(), "timed out waiting on channel");
    ASSERT_TRUE(tx.send(7));
    // The clock stands still from here on, so the second and third waits can end only by an item
    // or by closing.
    EXPECT_EQ(outcome_rx.recv(), "7");
    { auto gone = std::move(tx); }
    // The waiter holds no sender of this channel, so dropping the test's only one closes it.
    EXPECT_EQ(outcome_rx.recv(), "channel closed");
    EXPECT_TRUE(waiter.join());
}

TEST(UnboundedChannel, SendNeverWaitsAndFailsOnlyWithoutReceiver) {
    auto [tx, rx] = UnboundedChannel<int>();
    for (int i = 0; i < 10'000; ++i) {
        ASSERT_TRUE(tx.send(i));
    }
    // Nobody receives during the loop, so a send that waited for room would hang the test here.
    EXPECT_EQ(rx.len(), 10'000u);
    EXPECT_EQ(rx.recv(), 0);
    { auto gone = std::move(rx); }
    auto failed = tx.send(1);
    ASSERT_FALSE(failed);
    EXPECT_EQ(std::move(failed.error()).value(), 1);
}

TEST(Channel, ZeroCapacityIsRefused) {
    EXPECT_THROW(Channel<int>(0), std::invalid_argument);
}

}  // namespace
}  // namespace razuvod::rt
