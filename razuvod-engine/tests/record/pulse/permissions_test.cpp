// Without a permission prompt on Linux, access means the sound server answers. A server
// address nobody listens on stands for a machine without a sound server: every operation
// answers at once instead of waiting.
#include <gtest/gtest.h>

#include "error/engine_error.hpp"
#include "pulse_capture_test.hpp"
#include "record/audio_device_fetcher.hpp"
#include "record/pulse/pulse_loopback_device.hpp"
#include "record/pulse/pulse_microphone_device.hpp"

namespace razuvod::engine::testing {
namespace {

// The unix: prefix makes libpulse look for a socket at this path. The folder does not exist, so
// connecting fails without a network timeout.
const AudioDeviceFetcher::Server NO_SERVER = "unix:/nonexistent/razuvod-test/native";

const AudioSpec MONO_16K{
    .channels = 1, .sample_rate = 16000, .bits_per_sample = 32, .sample_format = AudioFormat::F32};

// Gives the error's text only when its root is an EngineError of kind UnwrapNone. Any other error
// yields an empty string, so one comparison with the expected text checks both kind and text.
std::string_view unwrap_none_text(const ErrorStack& error) {
    const auto* root = downcast<EngineError>(error.error());
    return root != nullptr && root->kind() == EngineError::Kind::UnwrapNone
               ? root->text().value_or("")
               : "";
}

TEST(PulseWithoutServer, ChecksSayNoAndRequestsGiveThePermissionError) {
    EXPECT_FALSE(AudioDeviceFetcher::is_mic_authorized(NO_SERVER));
    EXPECT_FALSE(AudioDeviceFetcher::is_mic_authorize_requested(NO_SERVER));
    EXPECT_FALSE(AudioDeviceFetcher::is_loopback_authorized(NO_SERVER));
    // The loopback request succeeds even here, although the check above says no. Its success is
    // therefore no proof that loopback capture can work.
    EXPECT_TRUE(AudioDeviceFetcher::request_loopback_authorization(NO_SERVER).has_value());

    auto request = AudioDeviceFetcher::request_mic_authorization(NO_SERVER);
    ASSERT_FALSE(request.has_value());
    EXPECT_TRUE(root_is(request.error(), EngineError::Kind::MicrophonePermissionCheckFailed));
    const auto* root = downcast<EngineError>(request.error().error());
    // This stops the test before the dereference below. root_is only answers whether the kind
    // matches, so the error is downcast again to read its text.
    ASSERT_NE(root, nullptr);
    EXPECT_NE(root->text().value_or("").find("PulseAudio connection"), std::string_view::npos)
        << "the reason names what failed";

    // Listing fails with the same kind as the microphone request, so a caller can tell a machine
    // without a server from one without input devices.
    auto listing = AudioDeviceFetcher::list_input_devices(NO_SERVER);
    ASSERT_FALSE(listing.has_value());
    EXPECT_TRUE(root_is(listing.error(), EngineError::Kind::MicrophonePermissionCheckFailed));
}

TEST(PulseWithoutServer, FailedStartsKeepOrDropTheSendersAsEachDeviceDoes) {
    // Both senders are passed as lvalues below, so one pair of channels serves the microphone
    // first and then the speaker.
    rt::Channel<AudioSampleUnsized> audio(4);
    rt::Channel<AudioStreamError> errors(4);

    // The microphone keeps what it was given.
    PulseMicrophoneStreamDevice microphone(NO_SERVER, "any_source", "Any", MONO_16K, false);
    auto mic_started = microphone.capture(audio.sender, errors.sender);
    ASSERT_FALSE(mic_started.has_value());
    // The PulseAudio devices use this kind for a failed start as well, whatever its name suggests.
    EXPECT_TRUE(root_is(mic_started.error(), EngineError::Kind::InternalMacOS));
    // The outer result tells whether the call worked. The two optionals inside tell whether the
    // audio sender and the error sender are there.
    auto mic_senders = microphone.take_sender();
    ASSERT_TRUE(mic_senders.has_value());
    EXPECT_TRUE(mic_senders->first.has_value());
    EXPECT_TRUE(mic_senders->second.has_value());

    // The speaker device is left as it was: without senders.
    PulseLoopbackStreamDevice speaker(NO_SERVER);
    auto speaker_started = speaker.capture(audio.sender, errors.sender);
    ASSERT_FALSE(speaker_started.has_value());
    EXPECT_TRUE(root_is(speaker_started.error(), EngineError::Kind::InternalMacOS));
    // Unlike the microphone, the speaker device answers with an error when it holds no senders,
    // not with a pair of empty optionals.
    auto speaker_senders = speaker.take_sender();
    ASSERT_FALSE(speaker_senders.has_value());
    EXPECT_EQ(unwrap_none_text(speaker_senders.error()), "No sender found");
}

TEST(PulseDevices, TakeSenderBeforeAnyCapture) {
    PulseMicrophoneStreamDevice microphone(NO_SERVER, "any_source", "Any", MONO_16K, false);
    // Before any capture the call still succeeds for the microphone, with both optionals empty.
    // Callers must test each of them.
    auto mic_senders = microphone.take_sender();
    ASSERT_TRUE(mic_senders.has_value());
    EXPECT_FALSE(mic_senders->first.has_value());
    EXPECT_FALSE(mic_senders->second.has_value());

    PulseLoopbackStreamDevice speaker(NO_SERVER);
    auto speaker_senders = speaker.take_sender();
    ASSERT_FALSE(speaker_senders.has_value());
    EXPECT_EQ(unwrap_none_text(speaker_senders.error()), "No sender found");
    // Pausing and stopping a device that never ran succeed.
    EXPECT_TRUE(speaker.pause_capture().has_value());
    EXPECT_TRUE(speaker.stop_capture().has_value());
    EXPECT_TRUE(microphone.pause_capture().has_value());
    EXPECT_TRUE(microphone.stop_capture().has_value());
}

using PulseServerPermissions = PulseCaptureTest;

// The calls here name no server, so they use the default one. The fixture has already reached a
// server by then, or has skipped or failed the test.
TEST_F(PulseServerPermissions, AuthorisedWhenTheServerAnswers) {
    EXPECT_TRUE(AudioDeviceFetcher::is_mic_authorized());
    EXPECT_TRUE(AudioDeviceFetcher::is_mic_authorize_requested());
    EXPECT_TRUE(AudioDeviceFetcher::is_loopback_authorized());
    EXPECT_TRUE(AudioDeviceFetcher::request_mic_authorization().has_value());
    EXPECT_TRUE(AudioDeviceFetcher::request_loopback_authorization().has_value());
}

}  // namespace
}  // namespace razuvod::engine::testing
