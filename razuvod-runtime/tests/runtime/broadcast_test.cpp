/*
 * Checks the broadcast ring: what a slow receiver loses, how capacity is rounded, and which
 * messages a receiver sees. A helper empties a receiver into a list of numbers, so kept values and
 * lag can be compared in one go.
 */
#include "runtime/broadcast.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "runtime/spawn.hpp"

namespace razuvod::rt {
namespace {

// Everything a receiver can take without waiting; a lag shows as -missed.
std::vector<long> drain(BroadcastReceiver<int>& rx) {
    std::vector<long> seen;
    for (;;) {
        auto got = rx.try_recv();
        if (got) {
            seen.push_back(*got);
        } else if (got.error().is_lagged()) {
            // The loop goes on after a lag, since the kept messages can still be read; missing 6
            // is recorded as -6.
            seen.push_back(-static_cast<long>(got.error().missed()));
        } else {
            return seen;
        }
    }
}

TEST(Broadcast, LaggingReceiverLearnsHowManyItMissedThenReadsTheOldestKept) {
    auto [tx, rx] = Broadcast<int>(3);  // keeps 4
    for (int i = 0; i < 10; ++i) {
        ASSERT_TRUE(tx.send(i));
    }
    auto lagged = rx.recv();
    ASSERT_FALSE(lagged);
    // Ten sends into four slots leave 6 to 9, so 0 to 5 were overwritten.
    EXPECT_EQ(lagged.error().missed(), 6u);
    EXPECT_EQ(lagged.error().text(), "channel lagged by 6");
    EXPECT_EQ(drain(rx), (std::vector<long>{6, 7, 8, 9}));
}

TEST(Broadcast, RingKeepsItsCapacityRoundedUpToAPowerOfTwo) {
    auto [tx, rx] = Broadcast<int>(100);
    for (int i = 0; i < 128; ++i) {
        ASSERT_TRUE(tx.send(i));
    }
    EXPECT_EQ(drain(rx).size(), 128u);  // nothing lost at 128

    // The drain above emptied the ring, so 129 new messages overrun 128 slots by exactly one.
    for (int i = 0; i < 129; ++i) {
        ASSERT_TRUE(tx.send(i));
    }
    EXPECT_EQ(drain(rx).front(), -1);
}

TEST(Broadcast, EveryReceiverGetsWhatWasSentWhileItExisted) {
    auto [tx, first] = Broadcast<int>(8);
    EXPECT_EQ(tx.send(1), 1u);
    auto second = tx.subscribe();
    // The second receiver subscribed after 1 was sent, so its first message is 2. The returned
    // count is the number of receivers.
    EXPECT_EQ(tx.send(2), 2u);

    auto reader = spawn("reader", [second = std::move(second)]() mutable {
        std::vector<long> got;
        while (auto value = second.recv()) {
            got.push_back(*value);
        }
        return got;
    });
    EXPECT_EQ(tx.send(3), 2u);
    { auto gone = std::move(tx); }
    EXPECT_EQ(reader.join(), (std::vector<long>{2, 3}));
    EXPECT_EQ(drain(first), (std::vector<long>{1, 2, 3}));
    EXPECT_EQ(first.recv().error().text(), "channel closed");
}

TEST(Broadcast, SendWithoutAnyReceiverFailsAndHandsTheMessageBack) {
    auto [tx, rx] = Broadcast<int>(4);
    { auto gone = std::move(rx); }
    auto failed = tx.send(5);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().value(), 5);
    // A failed send does not end the channel: a new subscriber makes the next one succeed.
    auto late = tx.subscribe();
    EXPECT_EQ(tx.send(6), 1u);
}

}  // namespace
}  // namespace razuvod::rt
