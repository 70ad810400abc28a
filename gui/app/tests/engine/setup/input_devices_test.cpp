// The capture set-up of a recording over the real engine: an in-memory transcript instance,
// the generated segmentation and speaker models in a temporary data folder, and the fixture
// speech file as the recording's only input.

#include "engine/setup/input_devices.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "commands/managed_state.hpp"
#include "engine/engine_slot.hpp"
#include "engine/event_loop/audio_pipeline.hpp"
#include "error/engine_error.hpp"
#include "events/events.hpp"
#include "host/recording_event_sink.hpp"
#include "ort/data_directory.hpp"
#include "pyannote/embedded_segmentation_model.hpp"
#include "test_paths.hpp"
#include "testing/ok.hpp"
#include "testing/temp_dir.hpp"
#include "transcribe/instance/transcript_instance.hpp"
#include "wespeaker/model_type.hpp"

namespace razuvod::app::setup {
namespace {

namespace fs = std::filesystem;
using test_support::ok;
using test_support::TempDir;

const fs::path FIXTURES = RAZUVOD_FIXTURES_DIR;

// Accepts each transcript update and drops it with success, because these tests look only at what
// the set-up builds.
class NoDataHandler final : public engine::TranscriberDataHandler {
  public:
    Result<void> handle(std::int64_t, const engine::TranscriptDataV1&,
                        std::span<const std::int64_t>) override {
        return {};
    }
};

class InputDevicesTest : public ::testing::Test {
  protected:
    // The model files are in place and the data directory is set before the engine is created and
    // any pipeline can ask for them.
    void SetUp() override {
        const fs::path embedded = data_dir.path() / "resources" / "embedded";
        fs::create_directories(embedded);
        fs::copy_file(FIXTURES / "segmentation.onnx",
                      embedded / engine::pyannote::SEGMENTATION_MODEL_FILE_NAME);
        // The target name follows the speaker model chosen in the settings, so the copy lands
        // under the name that belongs to that choice.
        fs::copy_file(FIXTURES / "speaker_embedding.onnx",
                      embedded / std::string(engine::wespeaker_model_file_name(
                                     settings.lock()->speaker_embedding_model)));
        ort::set_data_directory(data_dir.path());
        events::events().mount(app);

        engine::RAZUVOD_ENGINE.store(engine::RazuvodEngine::create());
        // This guard holds the engine slot until SetUp returns; the tests lock the slot again
        // later, once it is free.
        auto engine = engine::RAZUVOD_ENGINE.lock();
        instance_key =
            ok(engine->add_transcript_instance(ok(engine::TranscriptInstance::new_in_memory())));
        instance.emplace(*engine->transcript_instance(instance_key));
    }
    // The instance sender is dropped before the engine it talks to goes away. Taking the engine
    // empties the shared slot for the next test, and the check covers a SetUp that failed before
    // storing one.
    void TearDown() override {
        instance.reset();
        if (auto engine = engine::RAZUVOD_ENGINE.take()) {
            std::move(*engine).shutdown();
        }
    }

    // Each call gets a new handler but the same session folder, instance and key list, so a second
    // call in one test acts on top of the first.
    Result<void> set_up(EngineStruct& recording) {
        return setup_input_devices(session.path(), app, recording, settings, *instance,
                                   instance_key, std::make_unique<NoDataHandler>(), registered);
    }

    TempDir data_dir{"razuvod-input-devices-data"};
    TempDir session{"razuvod-input-devices-session"};
    ManagedSettings settings;
    std::shared_ptr<RecordingEventSink> sink = std::make_shared<RecordingEventSink>();
    // Built from sink, which therefore has to be declared before it.
    AppHandle app{std::make_shared<ManagedState>(), sink};
    engine::TranscriptInstanceKey instance_key;
    std::optional<engine::TranscriptInstanceEventSender> instance;
    // Keys gather here across set_up calls: two inputs and then one more leave three entries.
    std::vector<engine::TranscriptAudioPipelineKey> registered;
};

TEST_F(InputDevicesTest, AnAudioFileAloneIsTranscribedIntoAFileNamedAfterIt) {
    EngineStruct recording;
    recording.audio_files = {FIXTURES / "speech.wav"};
    // Outputs pair with audio_files by position, one list of output types for each file.
    recording.audio_file_outputs = {{AudioDeviceOutputType::Text}};

    ok(set_up(recording));

    ASSERT_EQ(registered.size(), 1u);
    ASSERT_EQ(recording.recording_devices.size(), 1u);
    EXPECT_EQ(recording.recording_devices[0].first, "speech.wav");
    // The extension is part of the input's name, so the text file is speech.wav plus .txt and not
    // speech.txt.
    EXPECT_TRUE(fs::exists(session.path() / "speech.wav.txt"));
    EXPECT_EQ(ok(engine::get_audio_devices(*instance)).size(), 1u);
    EXPECT_EQ(ok(engine::get_audio_device_source_path(*instance, 0)),
              fs::canonical(FIXTURES / "speech.wav"));
    // The set-up takes the files out of the handle, so the same handle cannot be used to set them
    // up again.
    EXPECT_TRUE(recording.audio_files.empty());
}

// Both files are called speech.wav although their folders differ. The first claims the stem
// speech.wav and the second gets speech.wav_1, which gives the two text files checked below.
TEST_F(InputDevicesTest, InputsNamedAlikeWriteTwoFilesAndAnEarlierPausedPipelineStaysPaused) {
    const fs::path other = data_dir.path() / "other";
    fs::create_directories(other);
    fs::copy_file(FIXTURES / "speech.wav", other / "speech.wav");
    EngineStruct first;
    first.audio_files = {FIXTURES / "speech.wav", other / "speech.wav"};
    first.audio_file_outputs = {{AudioDeviceOutputType::Text}, {AudioDeviceOutputType::Text}};

    ok(set_up(first));

    EXPECT_TRUE(fs::exists(session.path() / "speech.wav.txt"));
    EXPECT_TRUE(fs::exists(session.path() / "speech.wav_1.txt"));
    ASSERT_EQ(registered.size(), 2u);
    // The slot is locked only for this statement; the sender is a copy that stays usable while the
    // second set_up runs.
    const engine::TranscriptAudioPipelineEventSender earlier =
        *engine::RAZUVOD_ENGINE.lock()->transcript_audio_pipeline(registered[0]);
    ok(engine::pause(earlier));
    rt::WatchReceiver<engine::AudioPipelineStatus> status = ok(engine::get_status_watch(earlier));
    // Without a pipeline known to be paused here, the last check of the test would prove nothing.
    ASSERT_FALSE(status.get().is_capturing);

    EngineStruct second;
    second.audio_files = {FIXTURES / "speech.wav"};
    second.audio_file_outputs = {{AudioDeviceOutputType::Text}};
    // The list passed in still holds the two earlier keys. Only the new pipeline may be started,
    // so the paused one must not resume.
    ok(set_up(second));

    EXPECT_EQ(registered.size(), 3u);
    EXPECT_FALSE(status.get().is_capturing);
}

TEST_F(InputDevicesTest, NothingSelectedBuildsNoPipeline) {
    EngineStruct recording;

    const Result<void> set = set_up(recording);

    ASSERT_FALSE(set.has_value());
    // Looks at the root of the error, so context added on the way up does not matter.
    EXPECT_TRUE(engine::root_is(set.error(), engine::EngineError::Kind::NoDeviceFound));
    EXPECT_TRUE(registered.empty());
}

}  // namespace
}  // namespace razuvod::app::setup
