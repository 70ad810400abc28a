/*
 * Checks the debug text of stream errors, and that a slot whose sender can be cloned or taken lets
 * its channel close once the last sender is gone.
 */
#include <gtest/gtest.h>

#include "record/audio_stream_device.hpp"

namespace razuvod::engine {
namespace {

TEST(AudioStreamError, DebugFormNamesTheVariant) {
    EXPECT_EQ(debug_string(AudioStreamError::disconnected()), "Disconnected");
    EXPECT_EQ(debug_string(AudioStreamError::backend_specific("device lost")),
              "BackendSpecific(\"device lost\")");
}

TEST(SenderSlot, TakingTheLastSenderClosesTheChannel) {
    auto [tx, rx] = rt::Channel<AudioStreamError>(4);
    auto slot = std::make_shared<SenderSlot<AudioErrorSender>>();
    slot->put(std::move(tx));

    auto copy = slot->clone();
    ASSERT_TRUE(copy.has_value());
    ASSERT_TRUE(copy->send(AudioStreamError::disconnected()).has_value());
    // A clone counts as a sender of its own, so it must go too before the channel can close.
    copy.reset();

    auto taken = slot->take();
    EXPECT_TRUE(taken.has_value());
    EXPECT_FALSE(slot->clone().has_value());
    taken.reset();

    // An error queued earlier is still delivered after all senders are gone; only then does recv
    // report the end.
    auto first = rx.recv();
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(*first, AudioStreamError::disconnected());
    EXPECT_FALSE(rx.recv().has_value());  // every sender is gone
}

}  // namespace
}  // namespace razuvod::engine
