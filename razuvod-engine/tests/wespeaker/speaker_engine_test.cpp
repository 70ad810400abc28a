// The speaker-embedding engine on random-weight models with the networks' interface
// (tests/fixtures/make_speaker_model.py), read from the data directory as models that are not
// built into the program.

#include "wespeaker/speaker_engine.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numeric>
#include <string>
#include <vector>

#include "foreign/io_error.hpp"
#include "ort/data_directory.hpp"
#include "wespeaker/projection.hpp"
#include "test_paths.hpp"

namespace razuvod::engine {
namespace {

using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

const std::filesystem::path FIXTURES = RAZUVOD_FIXTURES_DIR;

// A file that cannot be opened yields an empty vector rather than an error, as the stream then has
// no characters to give.
std::vector<std::byte> read_bytes(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::vector<char> chars((std::istreambuf_iterator<char>(file)), {});
    std::vector<std::byte> bytes(chars.size());
    std::memcpy(bytes.data(), chars.data(), chars.size());
    return bytes;
}

// The samples of a 16-bit PCM mono WAV file, scaled to [-1, 1).
std::vector<float> read_wav(const std::filesystem::path& path) {
    const std::vector<std::byte> bytes = read_bytes(path);
    auto u32 = [&](std::size_t at) {
        std::uint32_t v = 0;
        // Copies the bytes because a chunk field need not be aligned for a 32-bit read; the value
        // comes out right on a little-endian host, the byte order of WAV.
        std::memcpy(&v, bytes.data() + at, 4);
        return v;
    };
    std::size_t at = 12;  // after "RIFF", size, "WAVE"
    // Walks the chunks until one is named data. Each has a 4-byte name, a 4-byte size and its
    // payload, and the condition makes sure the 8 header bytes are there to read.
    while (at + 8 <= bytes.size()) {
        const std::string id(reinterpret_cast<const char*>(bytes.data() + at), 4);
        const std::uint32_t size = u32(at + 4);
        if (id == "data") {
            std::vector<float> samples(size / 2);
            for (std::size_t i = 0; i < samples.size(); ++i) {
                std::int16_t v = 0;
                std::memcpy(&v, bytes.data() + at + 8 + 2 * i, 2);
                samples[i] = static_cast<float>(v) / 32768.0f;
            }
            return samples;
        }
        // A payload of odd size is followed by a pad byte that its size does not count: a chunk of
        // 5 bytes moves the position by 8 + 5 + 1 = 14.
        at += 8 + size + (size & 1);
    }
    ADD_FAILURE() << "no data chunk in " << path;
    return {};
}

// Repeatable noise from a linear congruential generator, so the same count and seed give the same
// clip on each run. Unsigned overflow wraps, which supplies the modulus of 2^32.
std::vector<float> noise(std::size_t count, unsigned seed) {
    std::vector<float> samples(count);
    std::uint32_t state = seed;
    for (float& sample : samples) {
        state = state * 1664525u + 1013904223u;
        // The top 24 bits, 0 to 2^24 - 1, are shifted down by 2^23 and divided by 2^24, so samples
        // lie in [-0.5, 0.5). Integers of this size fit a float exactly.
        sample = static_cast<float>(static_cast<std::int32_t>(state >> 8) - (1 << 23)) /
                 static_cast<float>(1 << 24);
    }
    return samples;
}

// Computes the reference frames apart from the engine: 80 values per frame, 400-sample frames (25
// ms at 16 kHz) every 160 samples. A clip of n >= 400 samples gives 1 + (n - 400) / 160 frames,
// rounded down, so 8000 samples give 48.
std::vector<FeatureFrame> frames_of(const std::vector<float>& samples) {
    std::vector<FeatureFrame> frames;
    Fbank(80, 16000, 400, 160).compute(samples, frames);
    return frames;
}

// A data directory holding the given fixture model under the file names of all three types.
class ModelDirectory : public ::testing::Test {
  protected:
    // The process id and test name keep the directories of parallel runs apart, and a leftover
    // from an earlier run is removed first. The embedded folder starts empty, so a test that wants
    // a model calls install() before it makes an engine.
    ModelDirectory() {
        dir_ = std::filesystem::temp_directory_path() /
               ("razuvod-speaker-" + std::to_string(getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_ / "resources" / "embedded");
        ort::set_data_directory(dir_);
    }
    ~ModelDirectory() override { std::filesystem::remove_all(dir_); }

    // The same fixture stands behind all three names, so differences between the types in a test
    // come from the type and not from the network.
    void install(const char* fixture) {
        for (const auto type :
             {WeSpeakerModelType::VoxCelebResNet34, WeSpeakerModelType::VoxBlink2SamResNet34Ft,
              WeSpeakerModelType::VoxCelebEcapaTdnn512}) {
            std::filesystem::copy_file(
                FIXTURES / fixture,
                dir_ / "resources" / "embedded" / std::string(wespeaker_model_file_name(type)),
                std::filesystem::copy_options::overwrite_existing);
        }
    }

    SpeakerEngine ecapa() {
        install("speaker_embedding.onnx");
        auto engine = SpeakerEngine::from_type(WeSpeakerModelType::VoxCelebEcapaTdnn512);
        // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a
        // function that returns one.
        EXPECT_TRUE(engine) << engine.error().to_string();
        return *std::move(engine);
    }

    std::filesystem::path dir_;
};

using SpeakerEngineTest = ModelDirectory;

TEST_F(SpeakerEngineTest, TypesSetWindowAndEmbeddingSize) {
    install("speaker_embedding.onnx");
    struct Case {
        WeSpeakerModelType type;
        std::int32_t window_samples;
        std::size_t frames;
        std::size_t embedding_size;
    };
    // The frame counts follow from the window lengths: 1 + (32000 - 400) / 160 gives 198, 32320
    // samples give 200 and 48000 give 298, each rounded down.
    for (const Case c : {Case{WeSpeakerModelType::VoxCelebResNet34, 32000, 198, 256},
                         Case{WeSpeakerModelType::VoxBlink2SamResNet34Ft, 32320, 200, 256},
                         Case{WeSpeakerModelType::VoxCelebEcapaTdnn512, 48000, 298, 512}}) {
        SCOPED_TRACE(wespeaker_model_type_name(c.type));
        auto engine = SpeakerEngine::from_type(c.type);
        ASSERT_TRUE(engine) << engine.error().to_string();
        EXPECT_EQ(engine->per_chunk_samples(), c.window_samples);
        EXPECT_EQ(engine->frames_per_window(), c.frames);
        EXPECT_EQ(engine->embedding_size(), c.embedding_size);
        // 20000 samples are shorter than all three windows, so the clip is padded. The network
        // gives 512 values under each type, so a result of 256 shows that the type decides the
        // length.
        EXPECT_EQ(engine->get_embedding(noise(20000, 1)).value().size(), c.embedding_size);
    }
}

TEST_F(SpeakerEngineTest, WindowsAreCutTiledAndPaddedFromTheClipsStart) {
    SpeakerEngine engine = ecapa();

    const std::vector<float> exact = noise(48000, 2);
    std::vector<SpeakerWindow> windows;
    engine.extract_feature(exact, windows);
    ASSERT_EQ(windows.size(), 1u);
    // The window equals the plain features, so extract_feature does not subtract the mean; that is
    // left to apply_mean.
    EXPECT_THAT(windows[0], ElementsAreArray(frames_of(exact)));

    // 48 frames, repeated 6 times (288) and completed with the first 10.
    const std::vector<float> short_clip = noise(8000, 3);
    const std::vector<FeatureFrame> short_frames = frames_of(short_clip);
    ASSERT_EQ(short_frames.size(), 48u);
    windows.clear();
    engine.extract_feature(short_clip, windows);
    ASSERT_EQ(windows.size(), 1u);
    ASSERT_EQ(windows[0].size(), 298u);
    for (std::size_t i = 0; i < 298; ++i) {
        EXPECT_EQ(windows[0][i], short_frames[i % 48]) << i;
    }

    // 623 frames: two windows, and a third of 27 frames completed with the first 271.
    const std::vector<float> long_clip = noise(100000, 4);
    const std::vector<FeatureFrame> long_frames = frames_of(long_clip);
    ASSERT_EQ(long_frames.size(), 623u);
    windows.clear();
    engine.extract_feature(long_clip, windows);
    ASSERT_EQ(windows.size(), 3u);
    for (std::size_t w = 0; w < 3; ++w) {
        ASSERT_EQ(windows[w].size(), 298u);
        for (std::size_t i = 0; i < 298; ++i) {
            // Windows 0 and 1 take frames 0-297 and 298-595. Window 2 takes 596-622 for i below 27
            // and then starts again at frame 0, so i = 297 maps to frame 270.
            const std::size_t frame = w < 2 ? w * 298 + i : (i < 27 ? 596 + i : i - 27);
            EXPECT_EQ(windows[w][i], long_frames[frame]) << w << " " << i;
        }
    }
}

TEST_F(SpeakerEngineTest, EmbeddingIsTheMeanOfTheWindowEmbeddings) {
    SpeakerEngine engine = ecapa();
    // A second copy of the network, run by hand, gives the reference: cut the windows, centre
    // each, embed each as a batch of one, sum and divide.
    auto model =
        WeSpeakerOnnxSpeakerModel::new_from_memory(read_bytes(FIXTURES / "speaker_embedding.onnx"));
    ASSERT_TRUE(model);

    const std::vector<float> clip = noise(100000, 5);
    std::vector<SpeakerWindow> windows;
    engine.extract_feature(clip, windows);
    std::vector<float> expected(512, 0.0f);
    for (SpeakerWindow& window : windows) {
        // The mean is taken per window and in place, after cutting, so frames repeated as padding
        // count in it too.
        SpeakerEngine::apply_mean(window, 80);
        const auto embedding = model->extract_embedding(std::span(&window, 1)).value().at(0);
        for (std::size_t i = 0; i < 512; ++i) {
            expected[i] += embedding[i];
        }
    }
    for (float& value : expected) {
        // 100000 samples make three windows, the padded last one weighing as much as the full
        // ones. The comparison below is exact, so the order of the sums and the division can
        // matter.
        value /= 3.0f;
    }
    EXPECT_EQ(engine.get_embedding(clip).value(), expected);
}

TEST_F(SpeakerEngineTest, SpeechClipGivesARepeatableEmbedding) {
    SpeakerEngine engine = ecapa();
    const std::vector<float> speech = read_wav(FIXTURES / "speech.wav");
    ASSERT_GT(speech.size(), 16000u);

    const std::vector<float> first = engine.get_embedding(speech).value();
    ASSERT_EQ(first.size(), 512u);
    EXPECT_TRUE(std::all_of(first.begin(), first.end(), [](float v) { return std::isfinite(v); }));
    EXPECT_TRUE(std::any_of(first.begin(), first.end(), [](float v) { return v != 0.0f; }));
    // The engine starts every call afresh.
    EXPECT_EQ(engine.get_embedding(speech).value(), first);
    // A different voice signal gives a different embedding.
    EXPECT_NE(engine.get_embedding(noise(speech.size(), 6)).value(), first);

    const std::vector<float> projected = project_to_256(first);
    ASSERT_EQ(projected.size(), 256u);
    EXPECT_NEAR(
        std::sqrt(std::inner_product(projected.begin(), projected.end(), projected.begin(), 0.0f)),
        1.0f, 1e-5f);
}

// A network with fewer outputs than the type's embedding size fills the start of the sum.
TEST_F(SpeakerEngineTest, A192ValueModelFillsTheStartOfThe512ValueEmbedding) {
    install("speaker_embedding_192.onnx");
    auto engine = SpeakerEngine::from_type(WeSpeakerModelType::VoxCelebEcapaTdnn512);
    ASSERT_TRUE(engine) << engine.error().to_string();
    auto model = WeSpeakerOnnxSpeakerModel::new_from_memory(
        read_bytes(FIXTURES / "speaker_embedding_192.onnx"));
    ASSERT_TRUE(model);

    const std::vector<float> clip = noise(48000, 8);
    std::vector<SpeakerWindow> windows;
    engine->extract_feature(clip, windows);
    ASSERT_EQ(windows.size(), 1u);
    // get_embedding centres each window before the network sees it, so the reference window needs
    // the same step.
    SpeakerEngine::apply_mean(windows[0], 80);
    const auto window_embedding = model->extract_embedding(std::span(&windows[0], 1)).value().at(0);
    ASSERT_EQ(window_embedding.size(), 192u);

    // With a single window the mean is the window embedding itself, so the first 192 values can be
    // compared exactly and the remaining 512 - 192 = 320 must be zero.
    const std::vector<float> embedding = engine->get_embedding(clip).value();
    ASSERT_EQ(embedding.size(), 512u);
    EXPECT_EQ(std::vector<float>(embedding.begin(), embedding.begin() + 192), window_embedding);
    EXPECT_EQ(std::vector<float>(embedding.begin() + 192, embedding.end()),
              std::vector<float>(320, 0.0f));
}

TEST_F(SpeakerEngineTest, ClipShorterThanAFrameGivesZeros) {
    SpeakerEngine engine = ecapa();
    // One frame needs 400 samples. With 399 or none there is no frame to fill a window with, and
    // the result is a zero vector of the type's size, not an error.
    EXPECT_EQ(engine.get_embedding(noise(399, 7)).value(), std::vector<float>(512, 0.0f));
    EXPECT_EQ(engine.get_embedding({}).value(), std::vector<float>(512, 0.0f));
}

TEST(SpeakerEngine, ApplyMeanCentresTheFirstDimensions) {
    std::vector<FeatureFrame> frames{{1.0f, 2.0f, 5.0f}, {3.0f, 6.0f, 7.0f}};
    // The column means are (1 + 3) / 2 = 2 and (2 + 6) / 2 = 4; the third column lies beyond the
    // given 2 dimensions and keeps 5 and 7.
    SpeakerEngine::apply_mean(frames, 2);
    EXPECT_THAT(frames, ::testing::ElementsAre(::testing::ElementsAre(-1.0f, -2.0f, 5.0f),
                                               ::testing::ElementsAre(1.0f, 2.0f, 7.0f)));
    SpeakerEngine::apply_mean(frames, 0);
    EXPECT_THAT(frames[0], ::testing::ElementsAre(-1.0f, -2.0f, 5.0f));
}

TEST_F(SpeakerEngineTest, MissingModelFileIsAnErrorNamingIt) {
    // install() is not called, so the folder exists but the file does not.
    auto engine = SpeakerEngine::from_type(WeSpeakerModelType::VoxCelebEcapaTdnn512);
    ASSERT_FALSE(engine);
    const auto* io = downcast<IoError>(engine.error().error());
    ASSERT_NE(io, nullptr);
    EXPECT_EQ(io->raw_os_error(), ENOENT);
    EXPECT_THAT(engine.error().to_string(),
                HasSubstr("Model file \"wespeaker_voxceleb_ecapa_tdnn512.onnx\" is not built into "
                          "this program and cannot be read from " +
                          (dir_ / "resources" / "embedded").native()));
}

TEST(WeSpeakerOnnxSpeakerModel, ModelsWithoutOneInputAndOneOutputAreRefused) {
    struct Case {
        const char* fixture;
        const char* message;
    };
    for (const Case c : {Case{"speaker_embedding_two_inputs.onnx", "Invalid input size"},
                         Case{"speaker_embedding_two_outputs.onnx", "Invalid output size"}}) {
        auto model = WeSpeakerOnnxSpeakerModel::new_from_memory(read_bytes(FIXTURES / c.fixture));
        ASSERT_FALSE(model) << c.fixture;
        const wespeaker::Error& error = model.error();
        EXPECT_EQ(error.kind(), wespeaker::Error::Kind::InvalidModel);
        EXPECT_EQ(error.to_string(), std::string("Invalid speaker embedding model: ") + c.message);
        EXPECT_EQ(error.debug_string(), std::string("InvalidModel(\"") + c.message + "\")");
        // A refused interface has no underlying error, unlike the inference error of the next
        // test, which carries its cause.
        EXPECT_EQ(error.source(), nullptr);
    }
}

TEST(WeSpeakerOnnxSpeakerModel, BytesThatAreNoModelGiveAnInferenceError) {
    const std::vector<std::byte> garbage(64, std::byte{0x5a});
    auto model = WeSpeakerOnnxSpeakerModel::new_from_memory(garbage);
    ASSERT_FALSE(model);
    EXPECT_EQ(model.error().kind(), wespeaker::Error::Kind::Ort);
    EXPECT_THAT(model.error().to_string(), HasSubstr("Inference error: "));
    ASSERT_NE(model.error().source(), nullptr);
    EXPECT_THAT(model.error().debug_string(), HasSubstr("Ort(OrtError { code: "));
}

TEST(WeSpeakerOnnxSpeakerModel, ReadsItsNamesAndRefusesARaggedBatch) {
    auto model =
        WeSpeakerOnnxSpeakerModel::new_from_memory(read_bytes(FIXTURES / "speaker_embedding.onnx"));
    ASSERT_TRUE(model) << model.error().to_string();
    EXPECT_EQ(model->input_name(), "feats");
    EXPECT_EQ(model->output_name(), "embs");

    const SpeakerWindow full(10, FeatureFrame(80, 0.5f));
    SpeakerWindow short_frame = full;
    short_frame[3].pop_back();
    // The first batch differs in frame count (10 and 9), the second only in one frame of 79
    // values, so both dimensions of the tensor are checked.
    const std::vector<SpeakerWindow> batches[] = {{full, SpeakerWindow(9, FeatureFrame(80))},
                                                  {full, short_frame}};
    for (const auto& batch : batches) {
        auto embeddings = model->extract_embedding(batch);
        ASSERT_FALSE(embeddings);
        EXPECT_EQ(embeddings.error().kind(), wespeaker::Error::Kind::Shape);
        EXPECT_THAT(embeddings.error().to_string(), HasSubstr("Shape error: "));
    }

    auto two = model->extract_embedding(std::vector<SpeakerWindow>{full, full});
    ASSERT_TRUE(two);
    ASSERT_EQ(two->size(), 2u);
    EXPECT_EQ((*two)[0].size(), 512u);
    // Equal windows must give equal embeddings, which would fail if the output were split at the
    // wrong offsets.
    EXPECT_EQ((*two)[0], (*two)[1]);
}

}  // namespace
}  // namespace razuvod::engine
