// System audio is the default sink's monitor. The test makes its own null sink the default,
// plays the clip into it and records the speaker device. Everything that changes the default
// sink stays in this one test, so parallel test processes never race over it.
#include <gtest/gtest.h>

#include "captured_audio.hpp"
#include "error/engine_error.hpp"
#include "pulse_capture_test.hpp"
#include "record/audio_device_fetcher.hpp"
#include "runtime/clock.hpp"

namespace razuvod::engine::testing {
namespace {

using namespace std::chrono_literals;

class LoopbackTest : public PulseCaptureTest {
  protected:
    // Runs after a failed assertion too, so the machine gets its default sink back. The name is
    // still empty when the test ended before reading it, and then there is nothing to restore.
    void TearDown() override {
        if (server_ && !previous_default_.empty())
            (void)server_->set_default_sink(previous_default_);
    }

    std::string previous_default_;
};

TEST_F(LoopbackTest, RecordsWhatTheDefaultSinkPlaysUntilTheSinkGoes) {
    const std::string sink = PulseTestServer::unique_name("speaker");
    auto module =
        server_->load_module("module-null-sink", "sink_name=" + sink +
                                                     " rate=48000 channels=2"
                                                     " sink_properties=device.description=" +
                                                     sink);
    ASSERT_TRUE(module.has_value()) << module.error().to_string();
    auto previous = server_->default_sink();
    ASSERT_TRUE(previous.has_value());
    // Stored before the default changes: if a later step fails, teardown already knows what to put
    // back.
    previous_default_ = *previous;
    ASSERT_TRUE(server_->set_default_sink(sink).has_value());

    // Listed only after the switch, because the speaker device stands for whichever sink is the
    // default. The 48000 Hz and two channels expected below are those the null sink was loaded
    // with.
    auto devices = AudioDeviceFetcher::list_loopback_devices();
    ASSERT_TRUE(devices.has_value());
    ASSERT_EQ(devices->size(), 1U);
    AudioDevice& speaker = devices->front();
    EXPECT_EQ(speaker.name, "Default speaker");
    EXPECT_EQ(speaker.spec, (AudioSpec{.channels = 2,
                                       .sample_rate = 48000,
                                       .bits_per_sample = 32,
                                       .sample_format = AudioFormat::F32}));
    EXPECT_TRUE(speaker.is_default);
    EXPECT_EQ(speaker.device_type, AudioDeviceType::Speaker);

    rt::Channel<AudioSampleUnsized> audio(10000);
    rt::Channel<AudioStreamError> errors(16);
    // Recording starts before playback, so the beginning of the clip is not missed.
    ASSERT_TRUE(speaker.device->capture(audio.sender, errors.sender).has_value());
    auto player = PulsePlayer::start(server_->connection(), sink, speech_, SPEECH_RATE);
    ASSERT_TRUE(player.has_value()) << player.error().to_string();
    CapturedAudio heard = collect_until_heard(audio.receiver, speech_, SPEECH_RATE, 20);
    ASSERT_EQ(heard.failure, "");
    EXPECT_EQ(heard.spec, speaker.spec);
    // The score needs equal rates, hence the conversion from the sink's 48000 Hz first.
    EXPECT_GT(match_score(at_rate(heard, SPEECH_RATE), speech_), 0.9);

    // Playback is let go before the sink is unloaded, so the error awaited next comes from losing
    // the sink under a running capture.
    player->reset();
    ASSERT_TRUE(server_->unload_module(*module).has_value());
    auto error = errors.receiver.recv_timeout(rt::real_clock(), 10s);
    ASSERT_TRUE(error.has_value()) << "no error reported";
    EXPECT_EQ(*error, AudioStreamError::disconnected());

    // Losing the sink must leave both senders in the device. Taking them empties the slots, so a
    // second take fails, yet stopping afterwards still has to succeed.
    auto senders = speaker.device->take_sender();
    ASSERT_TRUE(senders.has_value());
    EXPECT_TRUE(senders->first.has_value());
    EXPECT_TRUE(senders->second.has_value());
    EXPECT_FALSE(speaker.device->take_sender().has_value()) << "the slots are empty now";
    EXPECT_TRUE(speaker.device->stop_capture().has_value());
}

}  // namespace
}  // namespace razuvod::engine::testing
