/*
 * Checks which position a select returns when its sources are queues, tasks and clock deadlines. A
 * test makes a source ready by sending, closing, finishing or advancing time, then compares the
 * index that comes back. Selecting only reports a position; the value itself is taken by a
 * separate try_recv. Fake clocks move only when told to, so the real-clock test at the end is the
 * one that spends actual time sleeping.
 */
#include "runtime/select.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <set>

#include "runtime/channel.hpp"
#include "runtime/clock.hpp"
#include "runtime/spawn.hpp"

namespace razuvod::rt {
namespace {

using namespace std::chrono_literals;

TEST(Select, TwoReadySourcesLoseNeither) {
    auto [a_tx, a_rx] = Channel<int>(1);
    auto [b_tx, b_rx] = Channel<int>(1);
    ASSERT_TRUE(a_tx.send(1));
    ASSERT_TRUE(b_tx.send(2));

    // Level-triggered: selecting consumes nothing, so the winner stays ready ...
    EXPECT_EQ(select_biased({a_rx.when_readable(), b_rx.when_readable()}), 0u);
    EXPECT_EQ(select_biased({a_rx.when_readable(), b_rx.when_readable()}), 0u);
    EXPECT_EQ(a_rx.try_recv(), 1);
    // ... and the other source is still there once the first is taken.
    EXPECT_EQ(select_biased({a_rx.when_readable(), b_rx.when_readable()}), 1u);
    EXPECT_EQ(b_rx.try_recv(), 2);
}

TEST(Select, FairPickStartsWithEitherReadySource) {
    auto [a_tx, a_rx] = Channel<int>(1);
    auto [b_tx, b_rx] = Channel<int>(1);
    ASSERT_TRUE(a_tx.send(1));
    ASSERT_TRUE(b_tx.send(2));
    std::set<std::size_t> picked;
    // Nothing is received in the loop, so both sources are ready in every trial. With even odds,
    // one index would be missing after 64 trials with a chance of only 2 in 2^64.
    for (int trial = 0; trial < 64; ++trial) {
        picked.insert(select_fair({a_rx.when_readable(), b_rx.when_readable()}));
    }
    EXPECT_EQ(picked, (std::set<std::size_t>{0, 1}));
}

TEST(Select, WakesForASourceThatBecomesReadyLater) {
    auto [a_tx, a_rx] = Channel<int>(1);
    auto [b_tx, b_rx] = Channel<int>(1);
    auto waiter = spawn("waiter", [&a_rx, &b_rx] {
        return select_biased({a_rx.when_readable(), b_rx.when_readable()});
    });
    // The send may land before or after the waiter starts selecting. Index 1 is the answer either
    // way, as a stays empty and its sender stays alive.
    ASSERT_TRUE(b_tx.send(2));
    EXPECT_EQ(waiter.join(), 1u);
}

TEST(Select, FinishedTaskAndClosedQueueAreSources) {
    auto [tx, rx] = Channel<int>(1);
    auto task = spawn("short", [] {});
    EXPECT_EQ(select_biased({rx.when_readable(), task.when_finished()}), 1u);
    EXPECT_TRUE(task.join());

    { auto gone = std::move(tx); }
    EXPECT_EQ(select_biased({rx.when_readable()}), 0u);  // closed counts as readable
}

TEST(FakeClock, DeadlinesFireWhenTimeIsAdvancedNotBefore) {
    FakeClock clock;
    const Instant start = clock.now();
    const Source deadline = when_reached(clock, start + 5s);
    EXPECT_FALSE(deadline.ready());
    clock.advance(4s);
    EXPECT_FALSE(deadline.ready());
    clock.advance(1s);
    EXPECT_TRUE(deadline.ready());

    auto sleeper = spawn("sleeper", [&clock] { sleep_for(clock, 90s); });
    // Advancing before the sleeper has registered would start its 90s at 95s, putting its deadline
    // at 185s, and the join would never return.
    clock.wait_for_sleepers(1);
    clock.advance(90s);
    EXPECT_TRUE(sleeper.join());
    EXPECT_EQ(clock.now(), start + 95s);
}

TEST(FakeClock, ReadySourceWinsOverAnExpiredDeadlineWhenListedFirst) {
    FakeClock clock;
    auto [tx, rx] = Channel<int>(1);
    ASSERT_TRUE(tx.send(1));
    EXPECT_EQ(select_biased({rx.when_readable(), when_reached(clock, clock.now())}), 0u);
    EXPECT_EQ(select_biased({when_reached(clock, clock.now()), rx.when_readable()}), 0u);
}

TEST(Clock, UnrepresentableDeadlineMeansNoLimit) {
    // This leaves one second before the largest Instant: adding 2s has no representable result,
    // while adding 1s lands exactly on the maximum and is still a deadline.
    FakeClock clock(Instant::max() - 1s);
    EXPECT_EQ(clock.deadline_after(2s), std::nullopt);
    EXPECT_EQ(clock.deadline_after(1s), Instant::max());
}

TEST(RealClock, SleepReturnsAfterItsDeadline) {
    const Instant deadline = real_clock().now() + 1ms;
    sleep_until(real_clock(), deadline);
    EXPECT_GE(real_clock().now(), deadline);
}

}  // namespace
}  // namespace razuvod::rt
