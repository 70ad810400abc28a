// The capture set-up of a recording from live devices on the PulseAudio server the test script
// starts: the monitor of a null sink made the default (system audio) and a null source (a
// microphone).

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "capture_setup_fixture.hpp"
#include "record/pulse/pulse_test_server.hpp"
#include "recording/audio_device_source.hpp"

namespace razuvod::app::setup {
namespace {

namespace fs = std::filesystem;
using engine::testing::PulseTestServer;
using test_support::ok;

// The threads of this process with that name.
int threads_named(const std::string& name) {
    // Linux lists each thread of the process as a folder under /proc/self/task, with its name in
    // comm. A thread that ends between the listing and the read gives no line and is not counted.
    int count = 0;
    for (const auto& task : fs::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string line;
        if (std::getline(comm, line) && line == name) {
            ++count;
        }
    }
    return count;
}

class PulseInputDevicesTest : public CaptureSetupTest {
  protected:
    void SetUp() override {
        // Comes before the base set-up and fills server_, which the rest of this method uses.
        RZ_REACH_PULSE_TEST_SERVER(server_);
        CaptureSetupTest::SetUp();

        // Unique names keep these devices apart from others on the same server, and let the test
        // find its own microphone in the listing.
        const std::string sink = PulseTestServer::unique_name("speaker");
        microphone_ = PulseTestServer::unique_name("mic");
        sink_module_ = ok(server_->load_module("module-null-sink",
                                               "sink_name=" + sink + " rate=48000 channels=2" +
                                                   " sink_properties=device.description=" + sink));
        ok(server_->load_module("module-null-source",
                                "source_name=" + microphone_ + " description=" + microphone_));
        // The old default has to be read before the next line replaces it, since TearDown puts it
        // back.
        previous_default_ = ok(server_->default_sink());
        ok(server_->set_default_sink(sink));
    }
    void TearDown() override {
        // The base class cleans up first, while the test's sink is still the default.
        CaptureSetupTest::TearDown();
        // GoogleTest runs TearDown even when SetUp stopped early, so the server may be missing or
        // the old default not yet read.
        if (server_ && !previous_default_.empty()) {
            (void)server_->set_default_sink(previous_default_);
        }
    }

    std::unique_ptr<PulseTestServer> server_;
    std::uint32_t sink_module_ = 0;
    std::string microphone_;
    std::string previous_default_;
};

TEST_F(PulseInputDevicesTest, SystemAudioAndAMicrophoneShareOneEchoCancellerAndReportTheLoss) {
    const AudioDeviceSource devices;
    EngineStruct recording;
    ASSERT_EQ(ok(recording.list_loopback_devices(devices)).size(), 1u);
    const auto microphones = ok(recording.list_input_devices(devices));
    // The list size stands for "not found": it is no valid index, and the assertion after the loop
    // stops the test before it could be used as one.
    std::size_t mic = microphones.size();
    for (std::size_t i = 0; i < microphones.size(); ++i) {
        if (microphones[i].name == microphone_) {
            mic = i;
        }
    }
    ASSERT_LT(mic, microphones.size()) << microphone_ << " is not listed";
    using enum AudioDeviceOutputType;
    // Outputs are chosen by position in the lists fetched above, so both listings have to come
    // first.
    recording.loopback_device_outputs[0] = {Audio, Text};
    recording.input_device_outputs[mic] = {Text};
    settings.lock()->audio_encoder = "m4a";
    // A count of zero before set_up makes the later count of one meaningful: two pipelines run,
    // but a single echo canceller worker exists, so they share it.
    ASSERT_EQ(threads_named("aec3-worker"), 0);

    ok(set_up(recording));

    ASSERT_EQ(registered.size(), 2u);
    ASSERT_EQ(recording.recording_devices.size(), 2u);
    // System audio comes before the microphone in recording_devices, and the engine's device list
    // below has the same order. The loopback device goes by "Default speaker", not by the sink's
    // own name.
    EXPECT_EQ(recording.recording_devices[0].first, "Default speaker");
    EXPECT_EQ(recording.recording_devices[1].first, microphone_);
    EXPECT_EQ(threads_named("aec3-worker"), 1);
    EXPECT_TRUE(fs::exists(session.path() / "Default speaker.m4a"));
    EXPECT_TRUE(fs::exists(session.path() / "Default speaker.txt"));
    EXPECT_TRUE(fs::exists(session.path() / (microphone_ + ".txt")));
    const std::vector<engine::AudioDeviceInfo> infos = ok(engine::get_audio_devices(*instance));
    ASSERT_EQ(infos.size(), 2u);
    EXPECT_EQ(infos[0].device_type, engine::AudioDeviceType::Speaker);
    EXPECT_EQ(infos[1].device_type, engine::AudioDeviceType::Microphone);

    // Each pipeline's status goes out once at the start, before anything changes.
    while (payloads("transcript-pipeline-status-event").size() < 2) {
        std::this_thread::yield();
    }

    // Removing the null sink takes its monitor away, which the speaker pipeline must notice as a
    // lost device. The microphone comes from another module that stays loaded.
    ok(server_->unload_module(sink_module_));
    while (payloads("transcript-device-connection-event").empty()) {
        std::this_thread::yield();
    }
    const std::string lost = payloads("transcript-device-connection-event").front();
    // Id 0 is the speaker's place in the recording, so the page can tell which of the two inputs
    // was lost.
    EXPECT_NE(lost.find(R"({"Disconnected":{"id":0,)"), std::string::npos) << lost;
    EXPECT_NE(lost.find(R"("deviceType":"Speaker")"), std::string::npos) << lost;
}

}  // namespace
}  // namespace razuvod::app::setup
