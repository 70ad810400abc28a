// Each ONNX recogniser on its generated random-weight model (tests/fixtures/make_asr_models.py)
// through the real runtime: loading, events, the features and tensors the models take, and
// the decoding of their outputs.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include "audio/sample_unsized.hpp"
#include "error/engine_error.hpp"
#include "log/testing/log_capture.hpp"
#include "root_text.hpp"
#include "services/ort/cohere/cohere_transcriber.hpp"
#include "services/ort/ort_transcriber.hpp"
#include "services/ort/parakeet/parakeet_transcriber.hpp"
#include "test_paths.hpp"

namespace razuvod::engine {
namespace {

using ::testing::ElementsAre;
using Kind = transcribe::TranscriberEvent::Kind;

// The directory comes from a macro that the build has to define.
const std::string FIXTURES = RAZUVOD_FIXTURES_DIR;

// Deterministic noise of the given amplitude.
std::vector<float> noise(std::size_t n, float amplitude, std::uint32_t seed = 1) {
    std::vector<float> samples(n);
    for (float& s : samples) {
        // The unsigned arithmetic wraps modulo 2^32, which keeps the sequence identical on every
        // run. The top 24 bits divided by 2^23 lie in [0, 2), so after subtracting 1 each sample
        // lies between -amplitude and amplitude.
        seed = seed * 1664525u + 1013904223u;
        s = amplitude * (static_cast<float>(seed >> 8) / 8388608.0f - 1.0f);
    }
    return samples;
}

TranscribeData audio(AudioSampleUnsized::Channels channels, std::uint32_t rate,
                     std::optional<Language> language = std::nullopt) {
    // Must be read before the channels are moved into create; afterwards the size could no longer
    // be relied on.
    const auto count = static_cast<std::uint32_t>(channels.size());
    auto sample = AudioSampleUnsized::create(std::move(channels),
                                             AudioSpec{count, rate, 32, AudioFormat::F32});
    EXPECT_TRUE(sample.has_value());
    return TranscribeData{*std::move(sample), std::nullopt, std::nullopt, language};
}

// Adds two probes to the log capture: a listener that collects the kinds of events a transcriber
// sends, and a search through the captured log. The events must be requested with
// set_event_listener before load, or the first ones are missed.
class OrtModelsTest : public log::testing::LogCaptureTest {
  protected:
    Transcriber::EventListener listener() {
        // The callback stores into this fixture, so the fixture must outlive the transcriber;
        // transcribers declared inside a test body meet this.
        return [this](transcribe::TranscriberEvent event) { kinds.push_back(event.kind()); };
    }
    bool logged(log::Level level, std::string_view message) const {
        for (const auto& event : events()) {
            // Level and full message must both match, but the position does not matter, so this
            // does not check the order of log lines.
            if (event.level == level && event.message == message) {
                return true;
            }
        }
        return false;
    }

    // Collected over the whole test and not cleared between calls, so an expectation must list the
    // events of all calls so far.
    std::vector<Kind> kinds;
};

OrtReasonSpeechConfig transducer_files() {
    const std::string dir = FIXTURES + "/asr_transducer/";
    return OrtConfig{dir + "encoder.onnx", dir + "decoder.onnx", dir + "joiner.onnx",
                     dir + "tokens.txt"}
        .get_model();
}

std::string repeated(const std::string& word, std::size_t times) {
    std::string text;
    for (std::size_t i = 0; i < times; ++i) {
        // The separator goes before every word except the first, because the recognised text has
        // no space at either end.
        text += (i == 0 ? "" : " ") + word;
    }
    return text;
}

TEST(OrtConfigTest, ModelFilesAndDebugForm) {
    // The four paths are positional: encoder, decoder, joiner, tokens. Swapping two would still
    // compile.
    const OrtReasonSpeechConfig config = OrtConfig{"e", "d", "j", "t"}.get_model();
    EXPECT_EQ(config, (OrtReasonSpeechConfig{"e", "d", "j", "t"}));
    EXPECT_EQ(debug_string(config),
              "OrtReasonSpeechConfig { encoder: \"e\", decoder: \"d\", joiner: \"j\", tokens: "
              "\"t\" }");
}

TEST_F(OrtModelsTest, TransducerTranscribesOneSegment) {
    OrtTranscriber transcriber(transducer_files());
    ASSERT_TRUE(transcriber.set_event_listener(listener()).has_value());
    ASSERT_TRUE(transcriber.load().has_value());

    // 98 feature frames, each emitting "▁hi" twice (the joiner's bias favours it).
    const auto mono =
        transcriber.transcribe(audio({noise(16000, 0.3f)}, 16000, Language::Japanese));
    ASSERT_TRUE(mono.has_value()) << mono.error();
    ASSERT_EQ(mono->segments.size(), 1u);
    // The features of one second have 98 frames, and two tokens per frame make 196 words.
    EXPECT_EQ(mono->segments[0].text, repeated("hi", 196));
    EXPECT_FLOAT_EQ(mono->segments[0].start, 0.0f);
    EXPECT_FLOAT_EQ(mono->segments[0].end, 1.0f);
    // A language named by the caller is returned as given with probability 1; with Auto, as below,
    // no probability is reported because this model detects none.
    EXPECT_EQ(mono->language_probability, 1.0f);
    EXPECT_EQ(mono->language, Language::Japanese);

    // Two channels are mixed to their mean.
    const auto stereo = transcriber.transcribe(
        audio({noise(16000, 0.3f, 1), noise(16000, 0.3f, 2)}, 16000, Language::Auto));
    ASSERT_TRUE(stereo.has_value());
    // The result is still 1 s long, so the two channels were combined and not placed one after the
    // other.
    EXPECT_FLOAT_EQ(stereo->segments.at(0).end, 1.0f);
    EXPECT_FALSE(stereo->language_probability.has_value());
    EXPECT_EQ(stereo->language, Language::Auto);

    ASSERT_TRUE(transcriber.unload().has_value());
    EXPECT_FALSE(transcriber.is_loaded());
    // Each transcription sends Transcribing and nothing when it ends; Finished arrives once, from
    // unload.
    EXPECT_THAT(kinds, ElementsAre(Kind::Loading, Kind::Ready, Kind::Transcribing,
                                   Kind::Transcribing, Kind::Finished));
    EXPECT_TRUE(logged(log::Level::Info, "Start loading ORT model"));
    EXPECT_TRUE(logged(log::Level::Info, "ORT model loaded"));
    EXPECT_TRUE(logged(log::Level::Info, "Unloading ORT model"));
}

TEST_F(OrtModelsTest, TransducerRefusesOtherRates) {
    OrtTranscriber transcriber(transducer_files());
    ASSERT_TRUE(transcriber.load().has_value());
    const auto result = transcriber.transcribe(audio({noise(8000, 0.3f)}, 8000));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(root_text(result.error()),
              "Transcription error: sample_rate must be 16 kHz (got 8000)");
    // The refusal is both returned and logged, with the same text apart from the error's prefix.
    EXPECT_TRUE(logged(log::Level::Error, "sample_rate must be 16 kHz (got 8000)"));
}

TEST_F(OrtModelsTest, FailedLoadKeepsThePreviousModel) {
    OrtReasonSpeechConfig broken = transducer_files();
    // The encoder and decoder files still exist, so loading fails on the joiner alone.
    broken.joiner = FIXTURES + "/asr_transducer/missing.onnx";
    OrtTranscriber never_loaded(broken);
    ASSERT_TRUE(never_loaded.set_event_listener(listener()).has_value());
    EXPECT_FALSE(never_loaded.load().has_value());
    EXPECT_FALSE(never_loaded.is_loaded());
    // Loading is announced before the files are opened, so a failed load leaves it without a
    // following Ready.
    EXPECT_THAT(kinds, ElementsAre(Kind::Loading));

    // A second load that fails (the model file is gone) leaves the loaded model serving.
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("ort_models_test_" + std::to_string(::getpid()));
    // The process id in the directory name keeps test processes that run at the same time from
    // deleting each other's model.
    std::filesystem::create_directories(dir);
    std::filesystem::copy_file(FIXTURES + "/asr_ctc/model.onnx", dir / "model.onnx",
                               std::filesystem::copy_options::overwrite_existing);
    OrtParakeetTranscriber transcriber(OrtParakeetCtcConfig{10, 60, (dir / "model.onnx").string(),
                                                            FIXTURES + "/asr_ctc/tokens.txt"});
    ASSERT_TRUE(transcriber.load().has_value());
    // The first load has to succeed before the file goes. After that, a reload can only fail,
    // while the tokens file stays in place among the fixtures.
    std::filesystem::remove_all(dir);
    EXPECT_FALSE(transcriber.load().has_value());
    // The failed reload must not discard what was loaded: the transcriber still reports itself
    // loaded and still transcribes.
    EXPECT_TRUE(transcriber.is_loaded());
    EXPECT_TRUE(transcriber.transcribe(audio({noise(16000, 0.3f)}, 16000)).has_value());
}

TEST_F(OrtModelsTest, CtcTranscribesSpeechRegions) {
    OrtParakeetTranscriber transcriber(OrtParakeetCtcConfig{
        10, 60, FIXTURES + "/asr_ctc/model.onnx", FIXTURES + "/asr_ctc/tokens.txt"});
    ASSERT_TRUE(transcriber.set_event_listener(listener()).has_value());
    ASSERT_TRUE(transcriber.load().has_value());

    // Quiet, loud, quiet: the model scores loud frames as "▁hi", quiet ones as the blank.
    std::vector<float> samples = noise(16000, 0.001f, 3);
    const std::vector<float> loud = noise(16000, 0.3f, 4);
    samples.insert(samples.end(), loud.begin(), loud.end());
    const std::vector<float> quiet = noise(16000, 0.001f, 5);
    samples.insert(samples.end(), quiet.begin(), quiet.end());

    const auto result = transcriber.transcribe(audio({samples}, 16000));
    ASSERT_TRUE(result.has_value()) << result.error();
    ASSERT_EQ(result->segments.size(), 1u);
    // The many loud frames in a row carry the same token with no blank between them, so they
    // collapse into one word.
    EXPECT_EQ(result->segments[0].text, "hi");
    // The tolerance is needed because times fall on frame boundaries and not exactly on the change
    // in loudness.
    EXPECT_NEAR(result->segments[0].start, 1.0f, 0.05f);
    EXPECT_NEAR(result->segments[0].end, 2.0f, 0.05f);
    EXPECT_FALSE(result->language.has_value());
    EXPECT_FALSE(result->language_probability.has_value());

    const auto refused = transcriber.transcribe(audio({samples}, 44100));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(root_text(refused.error()),
              "Transcription error: sample_rate must be 16 kHz (got 44100)");

    ASSERT_TRUE(transcriber.unload().has_value());
    // The second Transcribing belongs to the refused 44.1 kHz call, so the event is sent before
    // the rate is checked.
    EXPECT_THAT(kinds, ElementsAre(Kind::Loading, Kind::Ready, Kind::Transcribing,
                                   Kind::Transcribing, Kind::Finished));
    EXPECT_TRUE(logged(log::Level::Info, "ORT Parakeet CTC model loaded"));
}

OrtCohereConfig cohere_files() {
    const std::string dir = FIXTURES + "/asr_cohere/";
    return OrtCohereConfig{dir + "cohere-encoder.int8.onnx", dir + "cohere-decoder.int8.onnx",
                           dir + "cohere-tokens.txt"};
}

TEST_F(OrtModelsTest, CohereDetectsAndStabilisesTheLanguage) {
    OrtCohereTranscriber transcriber(cohere_files());
    ASSERT_TRUE(transcriber.set_event_listener(listener()).has_value());
    // The encoder's weights come from its external-data file.
    ASSERT_TRUE(transcriber.load().has_value());

    // No language is passed, so the model has to detect one, and the result goes through the
    // stabilizer.
    const auto result = transcriber.transcribe(audio({noise(16000, 0.3f)}, 16000));
    ASSERT_TRUE(result.has_value()) << result.error();
    ASSERT_EQ(result->segments.size(), 1u);
    // Greedy decoding: "▁hello" until end-of-text may be chosen after eight tokens.
    EXPECT_EQ(result->segments[0].text, repeated("hello", 8));
    EXPECT_FLOAT_EQ(result->segments[0].end, 1.0f);
    EXPECT_EQ(result->language, Language::English);
    ASSERT_TRUE(result->language_probability.has_value());
    EXPECT_GT(*result->language_probability, 0.9f);
    // One usable detection is enough to settle the language when none was settled before.
    EXPECT_EQ(transcriber.stabilization().stable_language, Language::English);
    EXPECT_TRUE(logged(log::Level::Trace, "Cohere auto language stabilization"));
    EXPECT_TRUE(logged(log::Level::Trace, "Cohere language detection stabilized."));

    // A named language the model does not accept is replaced by English and clears the state.
    const auto russian =
        transcriber.transcribe(audio({noise(16000, 0.3f)}, 16000, Language::Russian));
    ASSERT_TRUE(russian.has_value());
    EXPECT_EQ(russian->language, Language::English);
    // The substitute counts as a language that was named, not detected, hence the probability of
    // exactly 1.
    EXPECT_EQ(russian->language_probability, 1.0f);
    // Clearing matters for later calls without a language: they start afresh instead of being held
    // to the English settled above.
    EXPECT_EQ(transcriber.stabilization(), LanguageStabilizer::State{});
    EXPECT_TRUE(logged(log::Level::Warn,
                       "Cohere ONNX does not support Russian; falling back to English prompt"));

    ASSERT_TRUE(transcriber.unload().has_value());
    EXPECT_THAT(kinds, ElementsAre(Kind::Loading, Kind::Ready, Kind::Transcribing,
                                   Kind::Transcribing, Kind::Finished));
}

TEST_F(OrtModelsTest, CohereChunksLongAudioAndResamples) {
    OrtCohereTranscriber transcriber(cohere_files());
    ASSERT_TRUE(transcriber.load().has_value());

    // 55 s: chunks [0, 30) and [25, 55); the second chunk's text repeats the first one's and
    // is stitched away entirely.
    const auto long_audio =
        transcriber.transcribe(audio({noise(880'000, 0.3f)}, 16000, Language::English));
    ASSERT_TRUE(long_audio.has_value()) << long_audio.error();
    ASSERT_EQ(long_audio->segments.size(), 1u);
    EXPECT_FLOAT_EQ(long_audio->segments[0].start, 0.0f);
    // The one segment left belongs to the first chunk and ends with it at 30 s, not at the end of
    // the audio.
    EXPECT_FLOAT_EQ(long_audio->segments[0].end, 30.0f);

    // 8 kHz is brought to 16 kHz, not refused.
    const auto resampled =
        transcriber.transcribe(audio({noise(8000, 0.3f)}, 8000, Language::English));
    ASSERT_TRUE(resampled.has_value());
    // 8000 samples at 8 kHz last one second, and the end time still says so after resampling.
    EXPECT_FLOAT_EQ(resampled->segments.at(0).end, 1.0f);

    // No samples: no chunk, no detection.
    const auto empty = transcriber.transcribe(audio({std::vector<float>{}}, 16000));
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(empty->segments.empty());
    EXPECT_FALSE(empty->language.has_value());
    EXPECT_FALSE(empty->language_probability.has_value());
}

TEST_F(OrtModelsTest, CohereNeedsALoadedModel) {
    OrtCohereTranscriber transcriber(cohere_files());
    // load is deliberately not called; transcribing must then return an error and not load the
    // model by itself.
    const auto result = transcriber.transcribe(audio({noise(1600, 0.3f)}, 16000));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(root_text(result.error()), "Transcription error: recognizer must be loaded");
}

}  // namespace
}  // namespace razuvod::engine
