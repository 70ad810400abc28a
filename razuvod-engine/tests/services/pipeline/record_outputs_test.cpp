// A pipeline's recording outputs: the writer each path gets, and the real WAV, Ogg and text
// writers connected to the recording channels, in a temporary folder.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "audio/decoder/audio_file_decoder.hpp"
#include "fake_stream_device.hpp"
#include "services/pipeline/audio_pipeline.hpp"
#include "testing/temp_dir.hpp"

namespace razuvod::engine {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::constant_audio;
using testing::fake_device;
using testing::FakeStreamState;
using testing::MONO_16K;

class RecordOutputsTest : public ::testing::Test {
  protected:
    // Must stay above pipeline_, whose initializer fills this pointer through fake_device; the
    // pointer has to be constructed by then.
    std::shared_ptr<FakeStreamState> stream_;
    AudioPipeline pipeline_ =
        AudioPipeline::new_self(
            "Mic", 0, fake_device("Mic", MONO_16K, AudioDeviceType::Microphone, stream_),
            make_guarded<std::optional<std::vector<GlossaryTerm>>>(), std::nullopt, {})
            .value();
    test_support::TempDir dir_{"razuvod-record-outputs"};
};

// All cases add to one pipeline, so the expected counts build up from row to row. A path without
// an extension is accepted but gives no output, while an unsupported extension is an error that
// names the full path and leaves no file behind.
TEST_F(RecordOutputsTest, ExtensionChoosesTheOutput) {
    struct Case {
        std::string file;
        bool succeeds;
        std::size_t audio_outputs;  // afterwards, counting the earlier cases
        std::size_t text_outputs;
    };
    // "trailing." differs from "no_extension": std::filesystem reports its extension as ".", not
    // as empty.
    const Case cases[] = {
        {"upper.WAV", false, 0, 0},  // the comparison is case-sensitive
        {"no_extension", true, 0, 0}, {"music.mp3", false, 0, 0}, {"trailing.", false, 0, 0},
        {"a.wav", true, 1, 0},        {"b.ogg", true, 2, 0},      {"transcript.txt", true, 2, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const fs::path path = dir_.path() / c.file;
        const Result<void> added = pipeline_.setup_record_to_file(path, MONO_16K);
        EXPECT_EQ(added.has_value(), c.succeeds);
        if (!added) {
            EXPECT_TRUE(root_is(added.error(), EngineError::Kind::UnsupportedFileFormat));
            EXPECT_EQ(root_engine_error(added.error())->text(), path.string());
            EXPECT_FALSE(fs::exists(path));
        }
        EXPECT_EQ(pipeline_.audio_outputs().size(), c.audio_outputs);
        EXPECT_EQ(pipeline_.text_output_count(), c.text_outputs);
    }
    EXPECT_TRUE(fs::exists(dir_.path() / "transcript.txt"));
    // Only the WAV and Ogg outputs have a recording channel; the text output is not among the
    // senders.
    EXPECT_EQ(pipeline_.take_record_senders()->size(), 2u);
}

// A failed open must leave no sender, task or output, or the capture would feed a channel that no
// writer reads. A regular file in the parent's place makes the open fail whatever the user's
// permissions are.
TEST_F(RecordOutputsTest, WriterThatCannotOpenLeavesNoChannel) {
    // A file where the parent folder should be.
    std::ofstream(dir_.path() / "blocker") << "x";
    const Result<void> added =
        pipeline_.setup_record_to_file(dir_.path() / "blocker" / "a.wav", MONO_16K);
    EXPECT_FALSE(added);
    const auto senders = pipeline_.take_record_senders();
    // With no outputs the first take still yields a list, only an empty one.
    ASSERT_TRUE(senders);
    EXPECT_TRUE(senders->empty());
    EXPECT_TRUE(pipeline_.take_record_tasks().empty());
    EXPECT_TRUE(pipeline_.audio_outputs().empty());
}

// Taking the senders is the cut-off, because an audio channel added later would not be in the list
// the capture already holds. The refusal comes before the file is created. Text outputs need no
// such channel and are still accepted.
TEST_F(RecordOutputsTest, AudioOutputsMustComeBeforeTheCaptureTakesTheChannels) {
    ASSERT_TRUE(pipeline_.take_record_senders());
    const Result<void> added = pipeline_.setup_record_to_file(dir_.path() / "late.wav", MONO_16K);
    ASSERT_FALSE(added);
    EXPECT_TRUE(root_is(added.error(), EngineError::Kind::InvalidParameter));
    EXPECT_FALSE(fs::exists(dir_.path() / "late.wav"));
    // A transcript file can still be added.
    EXPECT_TRUE(pipeline_.setup_record_to_file(dir_.path() / "late.txt", MONO_16K));
}

TEST_F(RecordOutputsTest, EveryAudioOutputReceivesTheSameAudio) {
    for (const char* file : {"first.wav", "second.wav", "third.ogg"}) {
        ASSERT_TRUE(pipeline_.setup_record_to_file(dir_.path() / file, MONO_16K));
    }
    AudioWithGlobalTimeConverter block(MONO_16K);
    AudioSampleUnsized audio = constant_audio(MONO_16K, 0.5, 0.25f);
    // The audio is copied into the block, so the original is still there to compare with the
    // decoded files.
    ASSERT_TRUE(block.push({audio, 500ms, 500ms}));

    // What the capture's record branch does: the same block into every channel, then the end.
    {
        // Leaving this scope destroys the senders and so ends the channels. The writer tasks
        // joined below depend on that end to finish.
        std::vector<RecordSender> senders = pipeline_.take_record_senders().value();
        ASSERT_EQ(senders.size(), 3u);
        for (RecordSender& sender : senders) {
            ASSERT_TRUE(sender.send(block));
        }
    }
    std::vector<AudioRecordTask> tasks = pipeline_.take_record_tasks();
    ASSERT_EQ(tasks.size(), 3u);
    // The order matters: each task first writes out what its channel holds, then the outputs are
    // finalized, and only then are the files read back.
    for (AudioRecordTask& task : tasks) {
        EXPECT_TRUE(task.join().value());
    }
    for (AudioRecordHandlerType& output : pipeline_.audio_outputs()) {
        EXPECT_TRUE(output.finalize());
    }

    for (const char* file : {"first.wav", "second.wav"}) {
        const AudioSampleUnsized written =
            AudioFileDecoder(dir_.path() / file).decode_file().value();
        // The WAV files must give back exactly the 8000 samples of 0.25 that were sent.
        EXPECT_EQ(written.samples(), audio.samples()) << file;
    }
    const AudioSampleUnsized ogg =
        AudioFileDecoder(dir_.path() / "third.ogg").decode_file().value();
    // For Ogg only the length is compared, 8000 frames; the samples are not expected to come back
    // identical.
    EXPECT_EQ(ogg.frame_count(), audio.frame_count());
}

}  // namespace
}  // namespace razuvod::engine
