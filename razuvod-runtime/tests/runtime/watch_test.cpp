/*
 * Checks that a watch keeps only its latest value while each reader remembers which version it has
 * seen. Writes that a reader has not yet looked at merge into one change, and a copied reader
 * inherits the seen version of its source. Once the writers are gone, a pending change is still
 * delivered before the closed error.
 */
#include "runtime/watch.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "runtime/clock.hpp"
#include "runtime/select.hpp"
#include "runtime/spawn.hpp"

namespace razuvod::rt {
namespace {

using namespace std::chrono_literals;

TEST(Watch, SeveralWritesBeforeAWaitAreOneChange) {
    FakeClock clock;
    auto [tx, rx] = Watch<int>(0);
    tx.send(1);
    tx.send(2);
    tx.send(3);

    auto waiter = spawn("waiter", [&clock, rx = rx]() mutable {
        std::vector<std::string> wakes;
        if (rx.changed()) {
            wakes.push_back("changed to " + std::to_string(rx.get()));
        }
        // A second wait finds no further change: only the deadline ends it.
        const auto fired =
            select_biased({rx.when_changed(), when_reached(clock, clock.now() + 1s)});
        wakes.push_back(fired == 0 ? "changed again" : "deadline");
        return wakes;
    });
    // The waiter sleeps only in its second wait, since the first finds a change pending. Advancing
    // after it has registered lands exactly on its 1s deadline.
    clock.wait_for_sleepers(1);
    clock.advance(1s);
    EXPECT_EQ(waiter.join(), (std::vector<std::string>{"changed to 3", "deadline"}));
}

TEST(Watch, ReaderLearnsOfAPendingChangeBeforeTheWritersAreGone) {
    auto [tx, rx] = Watch<bool>(false);
    tx.send(true);
    { auto gone = std::move(tx); }
    EXPECT_TRUE(rx.changed());
    EXPECT_TRUE(rx.get());
    auto closed = rx.changed();
    ASSERT_FALSE(closed);
    EXPECT_EQ(closed.error().text(), "channel closed");
    EXPECT_EQ(select_biased({rx.when_changed()}), 0u);  // gone writers count as a change
}

TEST(Watch, CopiedReaderStartsFromItsOriginalsSeenVersion) {
    auto [tx, rx] = Watch<int>(0);
    tx.send(1);
    WatchReceiver<int> copy_before_seen = rx;
    EXPECT_TRUE(rx.changed());
    WatchReceiver<int> copy_after_seen = rx;
    // Starts at the current version, so the value sent earlier does not count as a change for it.
    WatchReceiver<int> subscribed = tx.subscribe();

    EXPECT_TRUE(copy_before_seen.has_changed());
    EXPECT_FALSE(copy_after_seen.has_changed());
    EXPECT_FALSE(subscribed.has_changed());
}

TEST(Watch, ModifyCountsWithEveryWriterCopy) {
    auto [tx, rx] = Watch<std::uint64_t>(0);
    WatchSender<std::uint64_t> other = tx;
    auto add = [](std::uint64_t& count) { ++count; };
    tx.modify(add);
    other.modify(add);
    // Both writers update the same value in place, 0 to 1 to 2; reading it this way also clears
    // the pending change.
    EXPECT_EQ(rx.get_and_mark_seen(), 2u);
    EXPECT_FALSE(rx.has_changed());
}

}  // namespace
}  // namespace razuvod::rt
