/*
 * Runs the segmentation model from ONNX fixtures through loading and detection. The fixture bytes
 * go to Model::new_from_memory, which either refuses them with an error or gives a model that
 * SpeakerDiarizationWithNoOverlapped wraps to turn samples into labelled tracks. The last test
 * takes the other route, through a temporary data directory, so that the loader finds the file by
 * itself.
 */
#include <cmath>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numbers>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "ort/data_directory.hpp"
#include "pyannote/embedded_segmentation_model.hpp"
#include "pyannote/model.hpp"
#include "pyannote/speaker_diarization.hpp"
#include "test_paths.hpp"

namespace razuvod::engine::pyannote {
namespace {

// Stream buffer iterators copy every byte, whitespace included, which a binary model needs. A file
// that cannot be opened gives an empty vector here, not a failure.
std::vector<std::byte> read_fixture(const std::string& name) {
    std::ifstream in(std::filesystem::path(RAZUVOD_FIXTURES_DIR) / name, std::ios::binary);
    std::vector<char> chars{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::vector<std::byte> bytes(chars.size());
    for (std::size_t i = 0; i < chars.size(); ++i) {
        bytes[i] = static_cast<std::byte>(chars[i]);
    }
    return bytes;
}

// Call this only with a fixture that loads, since the wrapper takes over the model held in the
// result. EXPECT is used because ASSERT works only in functions returning void.
SpeakerDiarizationWithNoOverlapped load(const std::string& name) {
    auto model = Model::new_from_memory(read_fixture(name), Specifications::new_pyannote_audio());
    EXPECT_TRUE(model.has_value());
    return SpeakerDiarizationWithNoOverlapped(*std::move(model), std::nullopt);
}

TEST(SegmentationModel, ReadsNamesAndFrameWindowFromTheModel) {
    auto model = Model::new_from_memory(read_fixture("segmentation.onnx"),
                                        Specifications::new_pyannote_audio());
    ASSERT_TRUE(model.has_value());
    EXPECT_EQ(model->input_name(), "input");
    EXPECT_EQ(model->output_name(), "output");
    // The step is 270 samples at 16 kHz: 270 / 16000 = 0.016875 s.
    EXPECT_FLOAT_EQ(model->frame_window().step, 0.016875F);
    EXPECT_EQ(model->specifications().classes.size(), 3U);
}

TEST(SegmentationModel, RefusesBytesThatAreNoModel) {
    const std::vector<std::byte> garbage(64, std::byte{0x5A});
    auto model = Model::new_from_memory(garbage, Specifications::new_pyannote_audio());
    ASSERT_FALSE(model.has_value());
    // The kind tells bytes that the runtime cannot parse from a readable model with the wrong
    // shapes, which is reported as InvalidDimensionError.
    EXPECT_EQ(model.error().kind(), PyannoteAudioError::Kind::OrtError);
}

// 30 s: tone bursts of 2 s every 5 s, silence between them.
std::vector<float> bursts_clip() {
    std::vector<float> samples(30 * 16000, 0.0F);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const double t = static_cast<double>(i) / 16000.0;
        // Sample 88,000 is at t = 5.5 s, where the remainder 0.5 puts it in the second burst;
        // sample 48,000, at 3 s, stays zero. The two tones together peak at no more than 0.7,
        // within the usual -1 to 1 range.
        if (std::fmod(t, 5.0) < 2.0) {
            samples[i] = static_cast<float>(0.5 * std::sin(2.0 * std::numbers::pi * 220.0 * t) +
                                            0.2 * std::sin(2.0 * std::numbers::pi * 1375.0 * t));
        }
    }
    return samples;
}

TEST(SegmentationModel, DetectsLabelledRunsOverA30SecondClip) {
    SpeakerDiarizationWithNoOverlapped diarization = load("segmentation.onnx");
    auto annotation = diarization.voice_activity_detection_with_label(bursts_clip());
    ASSERT_TRUE(annotation.has_value());

    const auto tracks = annotation->itertracks();
    // Without this check an empty result would pass, as the loop below would have nothing to test.
    ASSERT_FALSE(tracks.empty());
    const std::set<std::string> labels{"speaker_1", "speaker_2", "speaker_3"};
    for (const Track& track : tracks) {
        EXPECT_EQ(track.track, "1");
        EXPECT_TRUE(labels.contains(track.label)) << track.label;
        EXPECT_GE(track.segment.start, 0.0F);
        EXPECT_LT(track.segment.start, track.segment.end);
        // The clip fills exactly three 10-second chunks, so no zero padding can carry a track past
        // 30 s. The start check below allows 0.1 s beyond the 2-second burst.
        EXPECT_LE(track.segment.end, 30.0F);
        // The generated network hears nothing in silence: speech lies within a burst.
        EXPECT_LT(std::fmod(track.segment.start, 5.0F), 2.1F) << track.segment.start;
    }
}

TEST(SegmentationModel, SilenceAndNoSamplesGiveNoSegments) {
    SpeakerDiarizationWithNoOverlapped diarization = load("segmentation.onnx");
    // Twelve seconds are not a whole number of 10-second chunks, so this also covers a last chunk
    // padded with zeros.
    auto silence = diarization.voice_activity_detection_with_label(std::vector<float>(16000 * 12));
    ASSERT_TRUE(silence.has_value());
    EXPECT_TRUE(silence->tracks.empty());

    // No samples is a valid input: the call succeeds and returns an annotation that still carries
    // its uri.
    auto nothing = diarization.voice_activity_detection_with_label({});
    ASSERT_TRUE(nothing.has_value());
    EXPECT_TRUE(nothing->tracks.empty());
    EXPECT_EQ(nothing->uri, "uri");
}

// The published export names its input "input_values" and its output "logits": the model's
// first input and output are used whatever their names.
TEST(SegmentationModel, TakesTheInputAndOutputByPositionWhateverTheirNames) {
    auto model = Model::new_from_memory(read_fixture("segmentation_hub_names.onnx"),
                                        Specifications::new_pyannote_audio());
    ASSERT_TRUE(model.has_value()) << model.error().to_string();
    EXPECT_EQ(model->input_name(), "input_values");
    EXPECT_EQ(model->output_name(), "logits");

    SpeakerDiarizationWithNoOverlapped renamed(*std::move(model), std::nullopt);
    SpeakerDiarizationWithNoOverlapped original = load("segmentation.onnx");
    auto from_renamed = renamed.voice_activity_detection_with_label(bursts_clip());
    auto from_original = original.voice_activity_detection_with_label(bursts_clip());
    ASSERT_TRUE(from_renamed.has_value() && from_original.has_value());
    // Two empty lists would compare equal, so the tracks must be shown to exist before the
    // comparison below means anything.
    EXPECT_FALSE(from_renamed->itertracks().empty());
    // Start, end, track and label must all agree exactly, since both models receive the same
    // samples.
    EXPECT_EQ(from_renamed->itertracks(), from_original->itertracks());
}

// A network whose declared shapes are not the contract's is refused when it is loaded, with an
// error naming the file and the shape.
TEST(SegmentationModel, ShapesOtherThanTheContractsAreRefusedAtLoad) {
    struct Case {
        const char* fixture;
        const char* message;
    };
    // A -1 is a dimension the model leaves open. The rows break the contract in three ways: an
    // output with too few dimensions, 6 classes where 7 are needed, and 2 input channels where 1
    // is needed.
    for (const Case c :
         {Case{"segmentation_flat_output.onnx",
               R"(model.onnx: output "output" has the shape [-1, -1], not [batch, frames, 7])"},
          Case{"segmentation_six_classes.onnx",
               R"(model.onnx: output "output" has the shape [-1, -1, 6], not [batch, frames, 7])"},
          Case{
              "segmentation_two_channels.onnx",
              R"(model.onnx: input "input" has the shape [-1, 2, -1], not [batch, 1, samples])"}}) {
        SCOPED_TRACE(c.fixture);
        // Bytes in memory carry no file name, so the third argument supplies the one that the
        // message begins with.
        auto model = Model::new_from_memory(read_fixture(c.fixture),
                                            Specifications::new_pyannote_audio(), "model.onnx");
        ASSERT_FALSE(model.has_value());
        EXPECT_EQ(model.error().kind(), PyannoteAudioError::Kind::InvalidDimensionError);
        EXPECT_EQ(model.error().to_string(), std::string("Invalid dimention error: ") + c.message);
    }
}

// The program's own segmentation model, read from the data directory, names its file.
TEST(SegmentationModel, TheEmbeddedModelsShapeErrorNamesItsFile) {
    // The process id keeps test processes running at the same time from sharing, and deleting,
    // each other's directory.
    const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                      ("razuvod-segmentation-" + std::to_string(getpid()));
    const std::filesystem::path embedded = dir / "resources" / "embedded";
    std::filesystem::create_directories(embedded);
    std::filesystem::copy_file(
        std::filesystem::path(RAZUVOD_FIXTURES_DIR) / "segmentation_two_channels.onnx",
        embedded / SEGMENTATION_MODEL_FILE_NAME, std::filesystem::copy_options::overwrite_existing);
    // The loader takes no path, so the data directory must be set, with the model already in
    // place, before it is called.
    ort::set_data_directory(dir);

    auto model = load_embedded_segmentation_model();
    // The removal comes before the assertions because a failing ASSERT leaves the test at once and
    // would leave the directory behind.
    std::filesystem::remove_all(dir);
    ASSERT_FALSE(model.has_value());
    // Searching for part of the message ties this test to the file name and the shape, not to the
    // wording around them.
    EXPECT_NE(model.error().to_string().find(
                  R"(pyannote_segmentation.onnx: input "input" has the shape [-1, 2, -1])"),
              std::string::npos)
        << model.error().to_string();
}

}  // namespace
}  // namespace razuvod::engine::pyannote
