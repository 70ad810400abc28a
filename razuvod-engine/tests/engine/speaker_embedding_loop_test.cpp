// The "SpeakerEmbedding" loop on the random-weight speaker model of tests/fixtures, read from
// the data directory as a model that is not built into the program.

#include "engine/event_loop/speaker_embedding.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <numeric>
#include <string>
#include <vector>

#include "engine/event_loop/task/singleton.hpp"
#include "error/engine_error.hpp"
#include "foreign/io_error.hpp"
#include "log/testing/log_capture.hpp"
#include "ort/data_directory.hpp"
#include "runtime/channel.hpp"
#include "test_paths.hpp"

namespace razuvod::engine {
namespace {

const std::filesystem::path MODEL_FIXTURE =
    std::filesystem::path(RAZUVOD_FIXTURES_DIR) / "speaker_embedding.onnx";
// The name the loop looks for in the models folder. A fixture is copied to this name whatever its
// own is, and a failed start mentions it in the error.
constexpr const char* MODEL_FILE = "wespeaker_voxceleb_ecapa_tdnn512.onnx";

// Makes a repeatable signal at 16000 samples per second, so 24000 samples last 1.5 seconds. A
// steady 180 Hz tone is joined by a weaker one that climbs from 2300 Hz, so the spectrum changes
// over time. The peaks add up to 0.4 at most, inside the usual range of -1 to 1.
std::vector<float> voice(std::size_t count) {
    std::vector<float> samples(count);
    for (std::size_t i = 0; i < count; ++i) {
        const double t = static_cast<double>(i) / 16000.0;
        samples[i] = static_cast<float>(0.3 * std::sin(2.0 * M_PI * 180.0 * t) +
                                        0.1 * std::sin(2.0 * M_PI * 2300.0 * t * (1.0 + t)));
    }
    return samples;
}

float norm(const std::vector<float>& values) {
    return std::sqrt(std::inner_product(values.begin(), values.end(), values.begin(), 0.0f));
}

// Gives each test a data directory with an empty models folder. A test that wants a model calls
// install_model(), which it may also do while the loop is already running.
class SpeakerEmbeddingLoopTest : public log::testing::LogCaptureTest {
  protected:
    void SetUp() override {
        LogCaptureTest::SetUp();
        // The process id and test name keep tests that run side by side in separate processes out
        // of each other's directory. remove_all() then clears what an earlier run with the same id
        // may have left.
        data_dir_ = std::filesystem::temp_directory_path() /
                    ("razuvod-speaker-loop-" + std::to_string(getpid()) + "-" +
                     ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(data_dir_);
        std::filesystem::create_directories(models_dir());
        ort::set_data_directory(data_dir_);
    }
    void TearDown() override {
        std::filesystem::remove_all(data_dir_);
        LogCaptureTest::TearDown();
    }

    std::filesystem::path models_dir() const { return data_dir_ / "resources" / "embedded"; }
    // copy_file() without options fails when the target exists, so this can be called once per
    // test.
    void install_model(const std::filesystem::path& fixture = MODEL_FIXTURE) const {
        std::filesystem::copy_file(fixture, models_dir() / MODEL_FILE);
    }

    SingletonEventLoop::Started<SpeakerEmbeddingEvent, NoData> start() {
        return SingletonEventLoop::create<SpeakerEmbeddingEvent>(
            "SpeakerEmbedding", SpeakerEmbeddingEventLoopState(), collector);
    }

    std::filesystem::path data_dir_;
    // Declared before `collector`, which is built from its sender: members are initialised in
    // order of declaration.
    rt::Channel<ErrorStack> errors{RazuvodEngineErrorCollector::CAPACITY};
    RazuvodEngineErrorCollector collector{errors.sender};
};

TEST_F(SpeakerEmbeddingLoopTest, AnswersUnitEmbeddingsOf256ValuesFromAModelStartedOnce) {
    install_model();
    auto [loop, sender] = start();

    const auto first = get_embedding(sender, voice(24000));
    // The streamed text is evaluated only when the assertion fails, so error() is not touched on a
    // success.
    ASSERT_TRUE(first) << first.error().to_string();
    ASSERT_EQ(first->size(), 256u);
    EXPECT_NEAR(norm(*first), 1.0f, 1e-5f);
    // Asking again with equal samples must give exactly the same values, and the single start line
    // below shows that the model from the first request served this one too.
    EXPECT_EQ(get_embedding(sender, voice(24000)).value(), *first);
    // Too short for one frame: the model's zeros stay zeros.
    EXPECT_EQ(get_embedding(sender, voice(399)).value(), std::vector<float>(256, 0.0f));
    EXPECT_EQ(sink->count("Starting SpeakerEngine"), 1u);

    // finish() asks the loop to end and join() waits until it has. Only then is the finishing line
    // sure to be in the log and no late error can still reach the channel, so these checks come
    // last.
    ASSERT_TRUE(finish(sender));
    ASSERT_TRUE(loop.join());
    EXPECT_EQ(sink->count("Finishing SpeakerEngine"), 1u);
    EXPECT_FALSE(errors.receiver.try_recv());
}

// The published ECAPA-TDNN export gives 192 values: they fill the start of the 512-value
// embedding, the rest stays zero, and the projection still answers a unit vector of 256.
TEST_F(SpeakerEmbeddingLoopTest, A192ValueModelGivesUnitEmbeddingsOf256Values) {
    install_model(std::filesystem::path(RAZUVOD_FIXTURES_DIR) / "speaker_embedding_192.onnx");
    auto [loop, sender] = start();

    const auto embedding = get_embedding(sender, voice(24000));
    ASSERT_TRUE(embedding) << embedding.error().to_string();
    ASSERT_EQ(embedding->size(), 256u);
    EXPECT_NEAR(norm(*embedding), 1.0f, 1e-5f);
    // A constant unit vector would pass the size and length checks above, so a longer signal has
    // to change the answer.
    EXPECT_NE(get_embedding(sender, voice(30000)).value(), *embedding);

    ASSERT_TRUE(finish(sender));
    ASSERT_TRUE(loop.join());
    EXPECT_FALSE(errors.receiver.try_recv());
}

TEST_F(SpeakerEmbeddingLoopTest, FailedModelStartIsAnsweredAndTriedAgainOnTheNextRequest) {
    auto [loop, sender] = start();

    // No model is installed yet. The number of start lines equals the attempt, so a failed start
    // is not remembered as final and each request tries afresh.
    for (int attempt = 1; attempt <= 2; ++attempt) {
        const auto embedding = get_embedding(sender, voice(8000));
        ASSERT_FALSE(embedding);
        // downcast() gives null for any other error type, so this checks that the original file
        // error reaches the requester and was not replaced by a general one.
        EXPECT_NE(downcast<IoError>(embedding.error().error()), nullptr);
        EXPECT_NE(embedding.error().to_string().find(MODEL_FILE), std::string::npos);
        EXPECT_EQ(sink->count("Starting SpeakerEngine"), static_cast<std::size_t>(attempt));
    }

    // The file appears while the loop is running, and the next request picks it up. With the two
    // failures before it, that makes three start lines.
    install_model();
    const auto embedding = get_embedding(sender, voice(8000));
    ASSERT_TRUE(embedding) << embedding.error().to_string();
    EXPECT_EQ(embedding->size(), 256u);
    EXPECT_EQ(sink->count("Starting SpeakerEngine"), 3u);
    // Failures go back to the requester, never to the collector.
    EXPECT_FALSE(errors.receiver.try_recv());
}

TEST_F(SpeakerEmbeddingLoopTest, FinishBeforeAnyRequestEndsTheLoopWithoutLoadingTheModel) {
    auto [loop, sender] = start();
    ASSERT_TRUE(finish(sender));
    ASSERT_TRUE(loop.join());
    // The finishing line is logged even though no model was ever started.
    EXPECT_EQ(sink->count("Finishing SpeakerEngine"), 1u);
    EXPECT_EQ(sink->count("Starting SpeakerEngine"), 0u);
    EXPECT_EQ(sink->count("Singleton event loop SpeakerEmbedding finished"), 1u);

    // The sender outlives the loop. A late request must come back with an error that names the
    // loop instead of waiting for an answer.
    const auto after = get_embedding(sender, voice(8000));
    ASSERT_FALSE(after);
    EXPECT_TRUE(root_is(after.error(), EngineError::Kind::NotAvailable));
    EXPECT_EQ(after.error().error().to_string(), "Not available SpeakerEmbedding");
}

}  // namespace
}  // namespace razuvod::engine
