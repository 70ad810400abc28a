/*
 * Checks a mailbox that merges two lanes, raised flags and queued events, into one stream of
 * messages. The biased pick has a fixed order, while the fair pick may start with either lane.
 * Most checks turn messages into short texts to compare them; the last test runs a real request
 * loop with replies.
 */
#include "runtime/mailbox.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "runtime/oneshot.hpp"
#include "runtime/spawn.hpp"

namespace razuvod::rt {
namespace {

// The values are the flag's index in the mailbox; the gap between 0 and 3 shows that unused
// indexes in between do no harm.
enum LoopFlag : unsigned { LeaseCountChanged = 0, FinishingTaskDone = 3 };

// What a mailbox delivered, as text: "flag 0", "event 7" or "closed".
template <class Event>
std::string describe(const MailboxMessage<Event>& message) {
    if (const auto* flag = std::get_if<MailboxFlagRaised>(&message)) {
        return "flag " + std::to_string(flag->index);
    }
    if (const auto* event = std::get_if<Event>(&message)) {
        return "event " + std::to_string(*event);
    }
    return "closed";
}

TEST(Mailbox, BiasedPickDeliversFlagsBeforeRequestsAndEndsWithClosed) {
    auto [tx, rx] = Mailbox<int>(8);
    ASSERT_TRUE(tx.send(7));
    // Raised in the order 3, 0 but delivered as 0, 3: the biased pick goes by index, not by time.
    rx.flag(FinishingTaskDone).raise();
    rx.flag(LeaseCountChanged).raise();
    rx.flag(LeaseCountChanged).raise();  // raised twice before the loop looks: one change
    { auto gone = std::move(tx); }

    std::vector<std::string> delivered;
    // Four receives cover two flags, one event and the close. A repeated raise counted twice would
    // push "closed" out of the list.
    for (int i = 0; i < 4; ++i) {
        delivered.push_back(describe(rx.recv(Pick::Biased)));
    }
    EXPECT_EQ(delivered, (std::vector<std::string>{"flag 0", "flag 3", "event 7", "closed"}));
}

TEST(Mailbox, FairPickServesBothLanesAndLosesNeither) {
    std::set<std::string> first_picks;
    for (int trial = 0; trial < 64; ++trial) {
        auto [tx, rx] = Mailbox<int>(8);
        ASSERT_TRUE(tx.send(1));
        rx.flag(LeaseCountChanged).raise();
        // Both lanes are filled, so the two picks must return a message and can be dereferenced
        // directly.
        const std::string first = describe(*rx.try_recv(Pick::Fair));
        const std::string second = describe(*rx.try_recv(Pick::Fair));
        EXPECT_EQ((std::set<std::string>{first, second}),
                  (std::set<std::string>{"flag 0", "event 1"}));
        EXPECT_FALSE(rx.try_recv(Pick::Fair).has_value());
        first_picks.insert(first);
    }
    // Both texts must have come first at least once in the 64 trials. If each first pick were an
    // even toss, a one-sided run would have a chance of 1 in 2^63.
    EXPECT_EQ(first_picks.size(), 2u);
}

TEST(Mailbox, FlagRaisedOnAnotherThreadWakesTheLoop) {
    auto [tx, rx] = Mailbox<int>(8);
    // The flag handle is taken before the receiver moves into the task and still reaches the
    // mailbox afterwards.
    const MailboxFlag lease_changed = rx.flag(LeaseCountChanged);
    auto loop =
        spawn("loop", [rx = std::move(rx)]() mutable { return describe(rx.recv(Pick::Biased)); });
    // The raise may come before the loop waits; it is kept until the receive looks for it.
    lease_changed.raise();
    EXPECT_EQ(loop.join(), "flag 0");
    lease_changed.raise();  // the receiver is gone: nothing happens
}

TEST(Mailbox, ServesRequestRepliesFromManyCallers) {
    struct Square {
        int value;
        OneshotSender<int> reply;
    };
    auto [tx, rx] = Mailbox<Square>(4);
    auto loop = spawn("loop", [rx = std::move(rx)]() mutable {
        int served = 0;
        for (;;) {
            auto message = rx.recv(Pick::Biased);
            // No flag is raised in this test, so anything but a request means closed and ends the
            // loop.
            auto* request = std::get_if<Square>(&message);
            if (request == nullptr) {
                return served;
            }
            (void)request->reply.send(request->value * request->value);
            ++served;
        }
    });

    constexpr int callers = 4;
    constexpr int requests = 200;
    std::vector<std::thread> threads;
    std::vector<int> wrong(callers, 0);
    for (int c = 0; c < callers; ++c) {
        // Each thread gets its own sender and its own slot in the error counts, so the slots need
        // no lock.
        threads.emplace_back([&, c, tx = tx]() mutable {
            for (int i = 0; i < requests; ++i) {
                auto [reply, answer] = Oneshot<int>();
                // A failed send skips the wait for an answer. A closed reply also counts as wrong,
                // since an error does not equal i * i.
                if (!tx.send(Square{i, std::move(reply)}) || answer.recv() != i * i) {
                    ++wrong[c];
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    { auto gone = std::move(tx); }
    EXPECT_EQ(wrong, std::vector<int>(callers, 0));
    // The loop returns only once every sender is gone, which is why the threads are joined and tx
    // dropped first. It has then served 4 * 200 = 800 requests.
    EXPECT_EQ(loop.join(), callers * requests);
}

}  // namespace
}  // namespace razuvod::rt
