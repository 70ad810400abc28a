// The capture set-up of a recording over the real engine, with the fixture speech file as the
// recording's input.

#include "engine_setup/input_devices.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <vector>

#include "capture_setup_fixture.hpp"
#include "error/engine_error.hpp"

namespace razuvod::app::setup {
namespace {

namespace fs = std::filesystem;
using test_support::ok;
using InputDevicesTest = CaptureSetupTest;

// Covers the path from one selected file to its pipeline: the device name comes from the file
// name, and the text output puts ".txt" after the whole name, extension included, which gives
// speech.wav.txt.
TEST_F(InputDevicesTest, AnAudioFileAloneIsTranscribedIntoAFileNamedAfterIt) {
    EngineStruct recording;
    recording.audio_files = {FIXTURES / "speech.wav"};
    recording.audio_file_outputs = {{AudioDeviceOutputType::Text}};
    settings.lock()->proofreading = true;
    // The engine flag must still be off here, so that finding it on after set_up shows that set_up
    // carried the setting over to the engine.
    ASSERT_FALSE(engine::RAZUVOD_ENGINE.lock()->proofreading_enabled());

    ok(set_up(recording));

    EXPECT_TRUE(engine::RAZUVOD_ENGINE.lock()->proofreading_enabled());

    ASSERT_EQ(registered.size(), 1u);
    ASSERT_EQ(recording.recording_devices.size(), 1u);
    EXPECT_EQ(recording.recording_devices[0].first, "speech.wav");
    EXPECT_TRUE(fs::exists(session.path() / "speech.wav.txt"));
    EXPECT_EQ(ok(engine::get_audio_devices(*instance)).size(), 1u);
    // The engine reports the resolved path, so the expected side goes through canonical as well; a
    // symlink or ".." in FIXTURES would otherwise make the comparison fail.
    EXPECT_EQ(ok(engine::get_audio_device_source_path(*instance, 0)),
              fs::canonical(FIXTURES / "speech.wav"));
    // set_up empties the file selection of the struct it is given, so a caller can't read the
    // chosen files from it afterwards.
    EXPECT_TRUE(recording.audio_files.empty());
}

TEST_F(InputDevicesTest, InputsNamedAlikeWriteTwoFilesAndAnEarlierPausedPipelineStaysPaused) {
    // A second folder allows two inputs with the same file name. Both are called speech.wav, so
    // the second transcript has to get the suffix "_1" before ".txt" to keep the first from being
    // overwritten.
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
    const std::optional<engine::TranscriptAudioPipelineEventSender> earlier =
        engine::RAZUVOD_ENGINE.lock()->transcript_audio_pipeline(registered[0]);
    // A file input runs as fast as it can be transcribed: on a busy machine it may be over
    // before it can be paused.
    Result<void> paused = earlier ? engine::pause(*earlier) : Result<void>();
    // Skips when the pipeline has left the engine, or when pausing failed on a closed sender. A
    // failed pause on an open sender is a real error and reaches ok below.
    if (!earlier || (!paused && earlier->is_closed())) {
        GTEST_SKIP() << "the first file was transcribed before it could be paused";
    }
    ok(std::move(paused));
    rt::WatchReceiver<engine::AudioPipelineStatus> status = ok(engine::get_status_watch(*earlier));
    ASSERT_FALSE(status.get().is_capturing);

    EngineStruct second;
    second.audio_files = {FIXTURES / "speech.wav"};
    second.audio_file_outputs = {{AudioDeviceOutputType::Text}};
    ok(set_up(second));

    EXPECT_EQ(registered.size(), 3u);
    // The receiver taken before the second set_up still follows the first pipeline, so this shows
    // that starting a third one did not resume it.
    EXPECT_FALSE(status.get().is_capturing);
}

TEST_F(InputDevicesTest, NothingSelectedBuildsNoPipeline) {
    EngineStruct recording;

    const Result<void> set = set_up(recording);

    // Nothing selected is an error, not an empty success, and it has to come before a pipeline is
    // registered.
    ASSERT_FALSE(set.has_value());
    EXPECT_TRUE(engine::root_is(set.error(), engine::EngineError::Kind::NoDeviceFound));
    EXPECT_TRUE(registered.empty());
}

}  // namespace
}  // namespace razuvod::app::setup
