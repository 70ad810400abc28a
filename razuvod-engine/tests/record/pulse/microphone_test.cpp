// Microphones are PulseAudio capture sources. The tests make one from a null sink: a remap
// source on the sink's monitor is an ordinary capture source, and what the test plays into the
// sink is what the source records.
#include <gtest/gtest.h>

#include <algorithm>

#include "captured_audio.hpp"
#include "error/engine_error.hpp"
#include "pulse_capture_test.hpp"
#include "record/audio_device_fetcher.hpp"
#include "runtime/clock.hpp"

namespace razuvod::engine::testing {
namespace {

using namespace std::chrono_literals;

// Holds one test microphone and the channels it records into. A test calls add_test_microphone
// first and then test_device, which finds the source by the name chosen there.
class MicrophoneTest : public PulseCaptureTest {
  protected:
    // A 16 kHz mono capture source fed by the sink `sink_`; the device list shows it as
    // `source_`.
    void add_test_microphone() {
        // Fresh names keep this sink and source apart from those of other tests on the same
        // server.
        sink_ = PulseTestServer::unique_name("sink");
        source_ = PulseTestServer::unique_name("mic");
        // The sink has to exist before the source is loaded, since the source names the sink's
        // monitor as its master.
        auto sink =
            server_->load_module("module-null-sink", "sink_name=" + sink_ +
                                                         " rate=16000 channels=1 format=float32le"
                                                         " sink_properties=device.description=" +
                                                         sink_);
        ASSERT_TRUE(sink.has_value()) << sink.error().to_string();
        auto source = server_->load_module("module-remap-source",
                                           "master=" + sink_ + ".monitor source_name=" + source_ +
                                               " source_properties=device.description=" + source_);
        // A failed assertion leaves only this helper, not the calling test. The source is then
        // missing from the device list, and the caller stops at its own check of the lookup.
        ASSERT_TRUE(source.has_value()) << source.error().to_string();
        source_module_ = *source;
    }

    // The test source as the device list shows it.
    AudioDevice test_device() {
        // A function that returns a value cannot use the ASSERT macros, so failures are recorded
        // with EXPECT and an empty device is returned. Callers therefore check `device.device`
        // before using it.
        auto devices = AudioDeviceFetcher::list_input_devices();
        EXPECT_TRUE(devices.has_value()) << devices.error().to_string();
        if (!devices)
            return {};
        // The source's name and its description were both set to `source_`, so either one would
        // match here.
        auto found = std::find_if(devices->begin(), devices->end(),
                                  [&](const AudioDevice& d) { return d.name == source_; });
        EXPECT_NE(found, devices->end()) << source_ << " is not listed";
        // Moved out because the list itself ends with this function.
        return found != devices->end() ? std::move(*found) : AudioDevice{};
    }

    std::string sink_;
    std::string source_;
    // Kept so that a test can remove the source alone while its sink stays loaded.
    std::uint32_t source_module_ = 0;
    // Roomy, because a capture keeps running while the test is busy with other steps and not
    // reading.
    rt::Channel<AudioSampleUnsized> audio_{10000};
    rt::Channel<AudioStreamError> errors_{16};
};

TEST_F(MicrophoneTest, ListsCaptureSourcesWithTheServersFormatButNoMonitors) {
    add_test_microphone();
    auto devices = AudioDeviceFetcher::list_input_devices();
    ASSERT_TRUE(devices.has_value()) << devices.error().to_string();

    auto test_source = std::find_if(devices->begin(), devices->end(),
                                    [&](const AudioDevice& d) { return d.name == source_; });
    ASSERT_NE(test_source, devices->end());
    // The remap source was loaded without a format of its own, so the sink's 16000 Hz mono is what
    // the list must show.
    EXPECT_EQ(test_source->spec, (AudioSpec{.channels = 1,
                                            .sample_rate = 16000,
                                            .bits_per_sample = 32,
                                            .sample_format = AudioFormat::F32}));
    EXPECT_EQ(test_source->device_type, AudioDeviceType::Microphone);
    // The test makes no source the default, so finding none marked is fine; two would be a
    // contradiction.
    EXPECT_LE(std::count_if(devices->begin(), devices->end(),
                            [](const AudioDevice& d) { return d.is_default; }),
              1);
    // PulseAudio describes a monitor as "Monitor of" plus the sink's description, which was set to
    // `sink_`.
    for (const AudioDevice& device : *devices)
        EXPECT_NE(device.name, "Monitor of " + sink_) << "a sink monitor is listed";

    auto speakers = AudioDeviceFetcher::list_loopback_devices();
    ASSERT_TRUE(speakers.has_value());
    ASSERT_EQ(speakers->size(), 1U);
    EXPECT_EQ(speakers->front().name, "Default speaker");
    EXPECT_EQ(speakers->front().device_type, AudioDeviceType::Speaker);
}

TEST_F(MicrophoneTest, CapturesTheFedClipAndResumesIntoTheSameChannelsAfterPause) {
    add_test_microphone();
    AudioDevice device = test_device();
    ASSERT_TRUE(device.device);

    // The capture is running before the player starts, so the clip's first sound is recorded too.
    ASSERT_TRUE(device.device->capture(audio_.sender, errors_.sender).has_value());
    auto player = PulsePlayer::start(server_->connection(), sink_, speech_, SPEECH_RATE);
    ASSERT_TRUE(player.has_value()) << player.error().to_string();
    CapturedAudio heard = collect_until_heard(audio_.receiver, speech_, SPEECH_RATE, 20);
    ASSERT_EQ(heard.failure, "");
    EXPECT_EQ(heard.spec, device.spec);
    // Compared without resampling, which holds only while SPEECH_RATE equals the source's 16000
    // Hz.
    EXPECT_GT(match_score(heard.mono, speech_), 0.95);

    // Paused: nothing arrives; restarted: chunks come again on the same channel.
    ASSERT_TRUE(device.device->pause_capture().has_value());
    // Empties the queue of chunks sent before the pause. One left behind would satisfy the wait
    // after the restart even if capture never resumed.
    while (audio_.receiver.try_recv().has_value()) {
    }
    ASSERT_TRUE(device.device->restart_capture().has_value());
    EXPECT_TRUE(audio_.receiver.recv_timeout(rt::real_clock(), 10s).has_value());

    // Stopped: the device lets go of both senders, so both channels close.
    audio_.sender = rt::Channel<AudioSampleUnsized>(1).sender;
    // The fixture's own senders are swapped for those of throwaway channels. While it held the old
    // ones, the channels would stay open whatever the device did.
    errors_.sender = rt::Channel<AudioStreamError>(1).sender;
    ASSERT_TRUE(device.device->stop_capture().has_value());
    while (audio_.receiver.try_recv().has_value()) {
    }
    EXPECT_TRUE(audio_.receiver.senders_gone());
    EXPECT_TRUE(errors_.receiver.senders_gone());
}

TEST_F(MicrophoneTest, UnloadingTheSourceMidCaptureReportsDisconnected) {
    add_test_microphone();
    AudioDevice device = test_device();
    ASSERT_TRUE(device.device);
    ASSERT_TRUE(device.device->capture(audio_.sender, errors_.sender).has_value());
    // One chunk proves the stream is live, so the unload hits a running capture and not one still
    // starting.
    ASSERT_TRUE(audio_.receiver.recv_timeout(rt::real_clock(), 10s).has_value());

    ASSERT_TRUE(server_->unload_module(source_module_).has_value());
    // The loss is noticed by the running capture, not by a call from the test, so the report is
    // awaited on the error channel.
    auto error = errors_.receiver.recv_timeout(rt::real_clock(), 10s);
    ASSERT_TRUE(error.has_value()) << "no error reported";
    EXPECT_EQ(*error, AudioStreamError::disconnected());

    // The pipeline then moves the senders to another device.
    auto senders = device.device->take_sender();
    ASSERT_TRUE(senders.has_value());
    EXPECT_TRUE(senders->first.has_value());
    EXPECT_TRUE(senders->second.has_value());
    // Stopping must succeed even with the source gone and both senders already taken.
    EXPECT_TRUE(device.device->stop_capture().has_value());
}

TEST_F(MicrophoneTest, ClosedAudioChannelIsReportedAsDisconnected) {
    add_test_microphone();
    AudioDevice device = test_device();
    ASSERT_TRUE(device.device);
    // Moving the receiver into a local of the inner block destroys it at the closing brace, so the
    // channel has lost its reader before capture begins.
    rt::Channel<AudioSampleUnsized> audio(1);
    { auto gone = std::move(audio.receiver); }

    // Starting still succeeds without a reader; the closed channel is reported afterwards, through
    // the error channel.
    ASSERT_TRUE(device.device->capture(audio.sender, errors_.sender).has_value());
    auto error = errors_.receiver.recv_timeout(rt::real_clock(), 10s);
    ASSERT_TRUE(error.has_value()) << "no error reported";
    EXPECT_EQ(*error, AudioStreamError::disconnected());
    EXPECT_TRUE(device.device->stop_capture().has_value());
}

TEST_F(MicrophoneTest, SourceGoneBeforeTheStartFailsItAndKeepsTheSenders) {
    add_test_microphone();
    AudioDevice device = test_device();
    ASSERT_TRUE(device.device);
    // The device was looked up while the source existed, so it now refers to one the server no
    // longer has.
    ASSERT_TRUE(server_->unload_module(source_module_).has_value());

    // Here the failure is the return value of the start itself, unlike a loss during capture,
    // which arrives on the error channel.
    auto started = device.device->capture(audio_.sender, errors_.sender);
    ASSERT_FALSE(started.has_value());
    EXPECT_TRUE(root_is(started.error(), EngineError::Kind::FailedInitializzationCoreAudio))
        << started.error().to_string();
    // A failed start must not swallow the senders: both can still be taken out, ready for another
    // device.
    auto senders = device.device->take_sender();
    ASSERT_TRUE(senders.has_value());
    EXPECT_TRUE(senders->first.has_value());
    EXPECT_TRUE(senders->second.has_value());
}

}  // namespace
}  // namespace razuvod::engine::testing
