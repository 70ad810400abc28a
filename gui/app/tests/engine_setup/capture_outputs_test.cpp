// The files of a recording's inputs: the file stem rules, the stems of inputs named alike, and
// the real writers a pipeline over the fixture speech file gets in a temporary session folder.

#include "engine_setup/capture_outputs.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine_setup/file_stem.hpp"
#include "error/error.hpp"
#include "record/audio_device_fetcher.hpp"
#include "test_paths.hpp"
#include "testing/ok.hpp"
#include "testing/temp_dir.hpp"

namespace razuvod::app::setup {
namespace {

namespace fs = std::filesystem;
using test_support::ok;
using test_support::TempDir;
using Output = AudioDeviceOutputType;

TEST(SafeFileStem, DropsWhatAFileNameCannotHoldAndKeepsTheRest) {
    // The limit is 255 bytes, not characters. This name has 254 + 2 = 256, and cutting at 255
    // would split é, so the whole character goes and 254 bytes remain.
    const std::string long_name = std::string(254, 'a') + "é";  // é's second byte is byte 256
    struct Case {
        std::string name;
        std::string stem;
    };
    // A name made only of dots becomes empty, while dots around other text stay. Control
    // characters are dropped up to U+009F; U+00A0, the next one after that range, is kept.
    const Case cases[] = {
        {"Built-in: Mic/Array", "Built-in MicArray"},
        {"a?b<c>d\\e*f|g\"h", "abcdefgh"},
        {"...", ""},
        {"..x.", "..x."},
        {"tab\there\x1f", "tabhere"},
        {"c1\u0085\u009fend\u00a0", "c1end\u00a0"},
        {long_name, std::string(254, 'a')},
        {std::string(255, 'b') + "c", std::string(255, 'b')},
        {"マイク", "マイク"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(safe_file_stem(c.name), c.stem);
    }
}

// Names are compared after cleaning: all three spellings reduce to Mic A, so the later two take _1
// and _2. The object remembers its claims, so the order of the calls decides who gets the plain
// stem.
TEST(OutputStems, InputsNamedAlikeTakeNumberedStems) {
    OutputStems stems;
    EXPECT_EQ(stems.claim("Mic: A"), "Mic A");
    EXPECT_EQ(stems.claim("Mic/ A"), "Mic A_1");
    EXPECT_EQ(stems.claim("Mic A"), "Mic A_2");
    EXPECT_EQ(stems.claim("Other"), "Other");
}

class FileOutputsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        settings.lock()->audio_encoder = "m4a";
        engine::AudioDevice device = ok(engine::AudioDeviceFetcher::create_file_device(
            fs::path(RAZUVOD_FIXTURES_DIR) / "speech.wav"));
        // Copied out before the device is moved into the pipeline, because set_up needs the spec
        // later.
        spec = device.spec;
        pipeline.emplace(ok(engine::AudioPipeline::new_self(
            device.name, 0, std::move(device),
            engine::make_guarded<std::optional<std::vector<engine::GlossaryTerm>>>(), std::nullopt,
            {})));
    }

    Result<void> set_up(const std::vector<Output>& outputs) {
        return setup_file_outputs(*pipeline, "speech.wav", spec, outputs, 0, session.path(),
                                  settings);
    }

    TempDir session{"razuvod-file-outputs"};
    ManagedSettings settings;
    engine::AudioSpec spec;
    std::optional<engine::AudioPipeline> pipeline;
};

// Text is asked for twice but yields one writer. The text file exists right after the set-up; the
// sound file is checked once the pipeline has been finalized.
TEST_F(FileOutputsTest, EachTypeIsSetUpOnceUnderTheInputsStem) {
    ok(set_up({Output::Text, Output::Audio, Output::Text}));

    EXPECT_EQ(pipeline->audio_outputs().size(), 1u);
    EXPECT_EQ(pipeline->text_output_count(), 1u);
    EXPECT_TRUE(fs::exists(session.path() / "speech.wav.txt"));
    // Finalizing consumes the pipeline, so the output counts have to be read before this.
    ok(std::move(*pipeline).finalize());
    EXPECT_TRUE(fs::exists(session.path() / "speech.wav.m4a"));
}

TEST_F(FileOutputsTest, AnUnknownEncoderFailsOnlyAnInputThatRecordsSound) {
    settings.lock()->audio_encoder = "WAV";

    // The encoder name is looked up only when sound is to be recorded, so the same bad setting
    // does no harm to a text-only input.
    ok(set_up({Output::Text}));

    const Result<void> audio = set_up({Output::Audio});
    ASSERT_FALSE(audio.has_value());
    const auto* error = downcast<Error>(audio.error().error());
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->kind(), Error::Kind::AudioEncoderNotFound);
    EXPECT_EQ(error->to_string(), "Audio encoder not found: WAV");
    // The failed call leaves no half-built audio output on the pipeline.
    EXPECT_TRUE(pipeline->audio_outputs().empty());
}

}  // namespace
}  // namespace razuvod::app::setup
