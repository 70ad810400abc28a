// The recording set-up commands through the command table, on the PulseAudio server that
// scripts/test.sh starts, or on a server address nobody listens on.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "../commands/call_recorder.hpp"
#include "../settings/settings_test_support.hpp"
#include "commands/command_table.hpp"
#include "engine/init.hpp"
#include "host/headless_host.hpp"
#include "json/tree.hpp"
#include "record/pulse/pulse_test_server.hpp"
#include "recording/engine_struct.hpp"
#include "settings/managed_settings.hpp"
#include "testing/temp_dir.hpp"

namespace razuvod::app {
namespace {

namespace fs = std::filesystem;
using engine::testing::PulseTestServer;
using testing::read_file;
using testing::write_file;

// A socket path in a folder that does not exist, so that connecting fails whether or not a sound
// server runs on the machine.
const engine::AudioDeviceFetcher::Server NO_SERVER = "unix:/nonexistent/razuvod-test/native";

// A host with the recording handle, the settings in a temporary folder and a device source.
class SetupCommandsTest : public ::testing::Test {
  protected:
    // Runs once per test suite, not per test. The derived fixture inherits it, so init() is called
    // again for that suite when both run in one process.
    static void SetUpTestSuite() { engine::init(); }

    // Has to run before any command and before handle() or settings(), as it puts the device
    // source, the recording handle and the settings into the host's state. The settings path is
    // set before the settings are moved in, so that saves land in the temporary folder.
    void use_server(engine::AudioDeviceFetcher::Server server) {
        host_.state().manage(std::make_shared<AudioDeviceSource>(std::move(server)));
        host_.state().manage(std::make_shared<ManagedEngineState>());
        EngineSettings settings;
        settings.settings_path = settings_file();
        host_.state().manage(std::make_shared<ManagedSettings>(std::move(settings)));
    }

    // Nothing creates this file up front; it appears when a command first saves the settings, and
    // one test relies on its absence.
    fs::path settings_file() const { return dir_.path() / "settings.json"; }

    // Uses EXPECT because a function that returns a value cannot use ASSERT. After a rejection it
    // still parses and returns the answer, so the caller's own checks run on the error object.
    json::Tree ok_call(std::string_view command, const json::Tree& payload = json::Tree::object()) {
        const Answer answer = testing::call(host_, std::string(command), payload.dump());
        EXPECT_TRUE(answer.resolved) << command << " " << payload << ": " << answer.json;
        return json::Tree::parse(answer.json);
    }

    // The mirror of ok_call: the command must be rejected, and the error it was rejected with is
    // returned for the test to compare.
    json::Tree failed_call(std::string_view command,
                           const json::Tree& payload = json::Tree::object()) {
        const Answer answer = testing::call(host_, std::string(command), payload.dump());
        EXPECT_FALSE(answer.resolved) << command << " " << payload;
        return json::Tree::parse(answer.json);
    }

    // Usable only after use_server() has run. Written as handle().lock()->..., the lock lasts for
    // that one statement, so a command called in the next one can take it.
    ManagedEngineState& handle() { return *host_.state().get<ManagedEngineState>(); }
    ManagedSettings& settings() { return *host_.state().get<ManagedSettings>(); }

    // Declared before the host, so it is destroyed after it: the folder is still there while the
    // host shuts down.
    test_support::TempDir dir_;
    HeadlessHost host_{commands::command_table()};
};

// On the test server, with a 16 kHz mono microphone loaded for the test.
class PulseSetupCommandsTest : public SetupCommandsTest {
  protected:
    void SetUp() override {
        // Has to come first, because the module loads below go through server_.
        RZ_REACH_PULSE_TEST_SERVER(server_);
        use_server(std::nullopt);
        // The sound server is shared with other tests, so fixed names could clash.
        const std::string sink = PulseTestServer::unique_name("sink");
        microphone_ = PulseTestServer::unique_name("mic");
        // The null sink has to exist before the next module, which takes the sink's monitor as its
        // master.
        ASSERT_TRUE(
            server_->load_module("module-null-sink", "sink_name=" + sink +
                                                         " rate=16000 channels=1 format=float32le"
                                                         " sink_properties=device.description=" +
                                                         sink));
        // Turns the monitor into a source of its own, which the listing shows as a microphone.
        // Name and description are the same text, so the lookup by microphone_ works whichever of
        // the two is listed.
        ASSERT_TRUE(server_->load_module(
            "module-remap-source", "master=" + sink + ".monitor source_name=" + microphone_ +
                                       " source_properties=device.description=" + microphone_));
    }

    // The position of the test microphone in the last listing.
    std::size_t microphone_index(const json::Tree& listed) {
        for (std::size_t i = 0; i < listed.size(); ++i) {
            if (listed[i]["name"] == microphone_) {
                return i;
            }
        }
        // ASSERT cannot be used in a function that returns a value, so the failure is recorded
        // here and 0 is returned merely to let the caller go on.
        ADD_FAILURE() << microphone_ << " is not listed in " << listed;
        return 0;
    }

    std::unique_ptr<PulseTestServer> server_;
    std::string microphone_;
};

TEST_F(PulseSetupCommandsTest, OutputChoicesFollowTheLastListingOfTheirSide) {
    const json::Tree microphones = ok_call("list_input_devices");
    const std::size_t mic = microphone_index(microphones);
    // Whether the microphone is the default depends on the server, so that value is copied from
    // the answer; the other values and the set of keys must match exactly.
    EXPECT_EQ(microphones[mic], json::Tree({{"name", microphone_},
                                            {"isDefault", microphones[mic]["isDefault"]},
                                            {"deviceType", "Microphone"}}));

    // "sound" is accepted as another word for Audio, so the three calls give Audio, Text, Audio
    // below: choices are appended in order and a repeated one is kept.
    for (const char* type : {"Audio", "Text", "sound"}) {
        ok_call("setup_add_input_device_output", {{"device", mic}, {"outputType", type}});
    }
    const json::Tree loopback = ok_call("list_loopback_devices");
    ASSERT_EQ(loopback.size(), 1U);
    EXPECT_EQ(loopback[0]["deviceType"], "Speaker");
    // The lower-case spelling is accepted as well and is held as Text.
    ok_call("setup_add_output_device_output", {{"device", 0}, {"outputType", "text"}});
    {
        // The block ends the lock before the next listing, which has to change this same handle
        // and could not while the test holds it.
        const auto held = handle().lock();
        using enum AudioDeviceOutputType;
        // There is one list of choices per listed microphone, including those without any choice.
        EXPECT_EQ(held->input_device_outputs.size(), microphones.size());
        EXPECT_EQ(held->input_device_outputs[mic], (std::vector{Audio, Text, Audio}));
        EXPECT_EQ(held->loopback_device_outputs,
                  (std::vector<std::vector<AudioDeviceOutputType>>{{Text}}));
    }

    // Listing the microphones again drops their choices only. Other tests load and unload
    // devices on the same sound server meanwhile, so the microphone is looked up again.
    const json::Tree relisted = ok_call("list_input_devices");
    // The old position may no longer be right, since devices can come and go between the two
    // listings.
    const std::size_t relisted_mic = microphone_index(relisted);
    const auto held = handle().lock();
    // Has to stop the test on a mismatch, because the next line indexes the list with a position
    // from the new listing.
    ASSERT_EQ(held->input_device_outputs.size(), relisted.size());
    EXPECT_TRUE(held->input_device_outputs[relisted_mic].empty());
    EXPECT_EQ(held->loopback_device_outputs.size(), 1U);
    EXPECT_FALSE(held->loopback_device_outputs[0].empty());
}

TEST_F(PulseSetupCommandsTest, ReconnectCandidatesMatchTheNameAndTheWholeFormat) {
    EXPECT_EQ(failed_call("list_reconnect_devices")["type"], "ReconnectTargetDeviceNotSet");

    const json::Tree microphones = ok_call("list_input_devices");
    const std::size_t mic = microphone_index(microphones);
    // The earlier listing filled input_devices. The spec is copied out, so it stays usable after
    // the lock ends with this statement.
    const engine::AudioSpec spec = handle().lock()->input_devices->at(mic).spec;
    engine::AudioSpec other_rate = spec;
    other_rate.sample_rate = 44100;
    // Two recorded devices with the same name: number 0 has the changed rate, number 1 the
    // microphone's real format.
    handle().lock()->recording_devices = {{microphone_, other_rate}, {microphone_, spec}};

    // The name matches but 44100 Hz is not the microphone's rate, so there is no candidate. With
    // number 1 below the whole format agrees, and the microphone is the one candidate.
    ok_call("set_reconnect_target_device", {{"device", 0}});
    EXPECT_EQ(ok_call("list_reconnect_devices"), json::Tree::array());
    ok_call("set_reconnect_target_device", {{"device", 1}});
    EXPECT_EQ(ok_call("list_reconnect_devices"), json::Tree({microphone_}));
    EXPECT_EQ(handle().lock()->reconnect_candidates.size(), 1U);

    // Setting the target does not check the number. With two recorded devices, 2 is one past the
    // end, and only the listing reports it, as index 2 with length 2.
    ok_call("set_reconnect_target_device", {{"device", 2}});
    EXPECT_EQ(
        failed_call("list_reconnect_devices"),
        json::Tree(
            {{"type", "OutOfRange"}, {"details", {2, 2}}, {"message", "Out of range: 2 len: 2"}}));
    EXPECT_EQ(handle().lock()->reconnect_candidates.size(), 1U);  // unchanged
}

TEST_F(SetupCommandsTest, WithoutAServerTheListsAreEmptyAndNoChoiceCanBeMade) {
    use_server(NO_SERVER);
    // Having no server counts as having no devices, so listing succeeds with an empty array.
    EXPECT_EQ(ok_call("list_input_devices"), json::Tree::array());
    EXPECT_EQ(ok_call("list_loopback_devices"), json::Tree::array());
    // An empty listing leaves no valid position, so even device 0 is out of range, with length 0.
    EXPECT_EQ(
        failed_call("setup_add_input_device_output", {{"device", 0}, {"outputType", "Audio"}}),
        json::Tree(
            {{"type", "OutOfRange"}, {"details", {0, 0}}, {"message", "Out of range: 0 len: 0"}}));
    EXPECT_EQ(failed_call("setup_add_output_device_output",
                          {{"device", 0}, {"outputType", "Text"}})["type"],
              "OutOfRange");

    // Microphone and loopback differ without a server: neither is authorized, but loopback counts
    // as already requested and its request resolves with null, while the microphone request fails.
    EXPECT_EQ(ok_call("is_mic_authorized"), false);
    EXPECT_EQ(ok_call("is_loopback_authorized"), false);
    EXPECT_EQ(ok_call("is_loopback_authorize_requested"), true);
    EXPECT_EQ(ok_call("request_loopback_authorization"), nullptr);
    EXPECT_EQ(failed_call("request_mic_authorization")["type"], "Engine");
    // No target is set here either, yet the error is the engine's and not
    // ReconnectTargetDeviceNotSet as on a live server. The devices are thus asked for before the
    // target is checked.
    EXPECT_EQ(failed_call("list_reconnect_devices")["type"], "Engine");
}

TEST_F(SetupCommandsTest, SetupChoicesLandInTheHandle) {
    use_server(NO_SERVER);
    // The second file takes the place of the first together with its outputs, so /b.wav with Text
    // is what remains.
    ok_call("setup_add_audio_file_input", {{"filePath", "/a.wav"}, {"outputType", "sound"}});
    ok_call("setup_add_audio_file_input", {{"filePath", "/b.wav"}, {"outputType", "Text"}});
    ok_call("setup_set_speakers_from_store", {{"speakers", {"Ann", "Bo"}}});
    ok_call("setup_set_use_openai_gpt4o", {{"enabled", true}});
    {
        const auto held = handle().lock();
        EXPECT_EQ(held->audio_files, std::vector<fs::path>{"/b.wav"});
        EXPECT_EQ(held->audio_file_outputs,
                  (std::vector<std::vector<AudioDeviceOutputType>>{{AudioDeviceOutputType::Text}}));
        EXPECT_EQ(held->speakers_from_store, (std::vector<std::string>{"Ann", "Bo"}));
        EXPECT_TRUE(held->use_online_transcriber);
    }
    EXPECT_FALSE(fs::exists(settings_file()));  // the online switch is the handle's alone

    // The reset needs an engine and fails before it touches the handle.
    EXPECT_EQ(failed_call("setup_reset")["type"], "EngineNotInitialized");
    EXPECT_TRUE(handle().lock()->use_online_transcriber);  // nothing was reset
}

TEST_F(SetupCommandsTest, TheModelTypeTurnsTheOnlineRecogniserOffInTheSettings) {
    use_server(NO_SERVER);
    ok_call("settings_set_use_online_ai_transcriber", {{"enabled", true}});
    // Makes sure the switch is on in the file first; otherwise the false read below would prove
    // nothing.
    ASSERT_EQ(json::Tree::parse(read_file(settings_file()))["use_online_ai_transcriber"], true);

    // One command changes three places: it turns the online switch off in the settings, saves the
    // model there and sets it in the handle.
    ok_call("setup_set_use_transcription_model_type", {{"modelType", "TranscribeLightWeight"}});
    const json::Tree file = json::Tree::parse(read_file(settings_file()));
    EXPECT_EQ(file["use_online_ai_transcriber"], false);
    EXPECT_EQ(file["transcription_model"], "TranscribeLightWeight");
    EXPECT_EQ(handle().lock()->transcription_model, models::AIModelType::TranscribeLightWeight);

    // Clears the model in the handle but leaves the one in the settings.
    ok_call("setup_state");
    EXPECT_EQ(handle().lock()->transcription_model, std::nullopt);
    EXPECT_EQ(settings().lock()->transcription_model, models::AIModelType::TranscribeLightWeight);

    // The language is not checked against a list; the text is saved as it came.
    ok_call("setup_set_transcription_lang", {{"lang", "not a language"}});
    EXPECT_EQ(json::Tree::parse(read_file(settings_file()))["transcription_lang"],
              "not a language");
}

TEST_F(SetupCommandsTest, AFailedSettingsWriteIsTheAnswerYetTheHandleKeepsTheFolder) {
    use_server(NO_SERVER);
    const fs::path missing = dir_.path() / "missing";
    // The folder need not exist to be chosen: it goes into both the handle and the file.
    ok_call("setup_set_output_dir", {{"path", missing.string()}});
    EXPECT_EQ(handle().lock()->output_dir, missing);
    EXPECT_EQ(json::Tree::parse(read_file(settings_file()))["output_dir"], missing.string());
    EXPECT_EQ(ok_call("setup_check_output_dir_exists", {{"path", missing.string()}}), false);
    // The check asks only whether the path exists, so a plain file passes as well.
    EXPECT_EQ(ok_call("setup_check_output_dir_exists", {{"path", settings_file().string()}}), true);

    // A file where the settings folder should be.
    write_file(dir_.path() / "data", "");
    // "data" is a file, so nothing can be created beneath it and each save from here on fails.
    settings().lock()->settings_path = dir_.path() / "data" / "settings.json";
    // The handle takes the new folder before the settings are written, so it keeps /elsewhere
    // although the command fails with Io.
    const json::Tree error = failed_call("setup_set_output_dir", {{"path", "/elsewhere"}});
    EXPECT_EQ(error["type"], "Io") << error;
    EXPECT_EQ(handle().lock()->output_dir, fs::path("/elsewhere"));

    // Here the order is the other way round: the settings are saved first, and a failed save
    // leaves the handle without a model.
    EXPECT_EQ(failed_call("setup_set_use_transcription_model_type",
                          {{"modelType", "TranscribeHighPrecision"}})["type"],
              "Io");
    EXPECT_EQ(handle().lock()->transcription_model, std::nullopt);  // the handle is not changed
}

}  // namespace
}  // namespace razuvod::app
