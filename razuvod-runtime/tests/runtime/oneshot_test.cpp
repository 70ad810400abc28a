/*
 * Checks the single-use reply channel from both ends: an answer, a sender that leaves without one,
 * a receiver that leaves first, and use after the answer. Waiting ends run in tasks, and each
 * result holds whether the task waits before or after the other end acts.
 */
#include "runtime/oneshot.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "runtime/select.hpp"
#include "runtime/spawn.hpp"

namespace razuvod::rt {
namespace {

TEST(Oneshot, DeliversTheAnswerToAWaitingReceiver) {
    auto [reply, answer] = Oneshot<std::unique_ptr<std::string>>();
    // Empty means an answer may still come; closed, as in the last test, means none will.
    EXPECT_TRUE(answer.try_recv().error().is_empty());
    auto waiter = spawn("waiter", [answer = std::move(answer)]() mutable {
        auto got = answer.recv();
        // One dereference opens the result, the other the unique_ptr inside it.
        return got ? **got : std::string(got.error().text());
    });
    ASSERT_TRUE(reply.send(std::make_unique<std::string>("done")));
    EXPECT_EQ(waiter.join(), "done");
}

TEST(Oneshot, SenderDroppedUnansweredFailsTheWaitingReceiver) {
    auto [reply, answer] = Oneshot<int>();
    auto waiter = spawn("waiter", [answer = std::move(answer)]() mutable {
        auto got = answer.recv();
        return got ? std::to_string(*got) : std::string(got.error().text());
    });
    { auto unanswered = std::move(reply); }
    EXPECT_EQ(waiter.join(), "reply channel closed");
}

TEST(Oneshot, SenderSeesTheReceiverGoneAndGetsItsValueBack) {
    auto [reply, answer] = Oneshot<std::string>();
    EXPECT_FALSE(reply.is_closed());
    // The watcher borrows the sender, so it is joined before the sender is used again.
    auto watcher = spawn("watcher", [&reply] { return select_biased({reply.when_closed()}); });
    { auto gone = std::move(answer); }
    EXPECT_EQ(watcher.join(), 0u);
    EXPECT_TRUE(reply.is_closed());
    auto refused = reply.send("late");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "late");
}

TEST(Oneshot, AnswerTakenOnceThenTheChannelIsSpent) {
    auto [reply, answer] = Oneshot<int>();
    ASSERT_TRUE(reply.send(4));
    // Refused although the receiver is alive and has not read the 4 yet.
    EXPECT_FALSE(reply.send(5));  // used up
    EXPECT_EQ(answer.recv(), 4);
    EXPECT_TRUE(answer.try_recv().error().is_closed());
}

}  // namespace
}  // namespace razuvod::rt
