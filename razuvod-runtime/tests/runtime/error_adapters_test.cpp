/*
 * Checks that runtime errors turn into error stacks without losing their type or text. The adapter
 * takes either a bare error or a whole result; both ways, the root can be cast back to the
 * concrete error.
 */
#include "runtime/error_adapters.hpp"

#include <gtest/gtest.h>

#include "error_stack/intake.hpp"
#include "runtime/channel.hpp"
#include "runtime/spawn.hpp"

namespace razuvod::rt {
namespace {

TEST(ErrorAdapters, JoinErrorBecomesTheRootOfAStackWithoutDisplay) {
    auto joined = spawn("Transcriber", []() -> int { throw std::runtime_error("boom"); }).join();
    ASSERT_FALSE(joined);
    const ErrorStack stack = to_error_stack(std::move(joined).error());

    // The cast gives null for another type, so it is checked before the root is read.
    const auto* root = downcast<TaskJoinError>(stack.error());
    ASSERT_NE(root, nullptr);
    EXPECT_TRUE(root->join_error().is_panicked());
    EXPECT_EQ(stack.error().to_string(), "task \"Transcriber\" panicked: boom");
    // The debug form names the variant and its fields, unlike the sentence above.
    EXPECT_EQ(stack.error().debug_string(),
              R"(JoinError::Panicked { task: "Transcriber", message: "boom" })");
    EXPECT_FALSE(stack.display());
}

TEST(ErrorAdapters, ChannelFailuresKeepTheirTexts) {
    auto [reply, answer] = Oneshot<int>();
    { auto unanswered = std::move(reply); }
    const Result<int> no_reply = to_error_stack(answer.recv());
    ASSERT_FALSE(no_reply);
    EXPECT_TRUE(no_reply.error().error().is<ReplyChannelClosed>());
    EXPECT_EQ(no_reply.error().error().to_string(), "reply channel closed");

    auto [tx, rx] = Channel<int>(1);
    ASSERT_TRUE(tx.send(1));
    // The 1 still fills the single slot while the receiver lives, so this failure is full; after
    // the receiver goes, the same queue reports closed.
    EXPECT_EQ(to_error_stack(tx.try_send(2)).error().error().to_string(), "channel full");
    { auto gone = std::move(rx); }
    const Result<void> closed = to_error_stack(tx.send(3));
    ASSERT_FALSE(closed);
    EXPECT_EQ(closed.error().error().to_string(), "channel closed");
    // The kind survives the conversion, so callers need not compare texts.
    EXPECT_EQ(downcast<ChannelSendError>(closed.error().error())->kind(),
              ChannelSendError::Kind::Closed);
}

}  // namespace
}  // namespace razuvod::rt
