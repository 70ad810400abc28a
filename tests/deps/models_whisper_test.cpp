// whisper.cpp on a tiny random-weight model: loading, language detection, full transcription.
// Random weights prove the real loading and inference code, not recognition quality.

#include <numeric>
#include <vector>

#include <gtest/gtest.h>

#include "models_support.hpp"

namespace razuvod::test {
namespace {

// Runs whisper.cpp on a short speech clip and checks properties that hold whatever the weights
// are: vocabulary size, a valid probability distribution over languages, and ordered segment
// times. Each test gets its own context and samples from SetUp, so the state one inference leaves
// in the context cannot reach the next test. The tests never compare recognized text.
constexpr int N_THREADS = 2;

class WhisperTiny : public ::testing::Test {
  protected:
    void SetUp() override {
        ctx_ = load_whisper(WHISPER_MODEL);
        // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests use the
        // context and samples without checking again.
        ASSERT_NE(ctx_, nullptr) << "whisper.cpp could not load " << WHISPER_MODEL;
        speech_ = read_speech_samples(SPEECH_WAV);
        ASSERT_FALSE(speech_.empty());
    }

    WhisperContext ctx_;
    std::vector<float> speech_;
};

TEST_F(WhisperTiny, LoadsAsAMultilingualModel) {
    EXPECT_EQ(whisper_is_multilingual(ctx_.get()), 1);
    EXPECT_EQ(whisper_model_n_vocab(ctx_.get()), 51865);
}

TEST_F(WhisperTiny, DetectsALanguageOfTheSpeech) {
    // Language detection reads the mel spectrogram stored in the context, so this call has to come
    // first.
    ASSERT_EQ(whisper_pcm_to_mel(ctx_.get(), speech_.data(), int(speech_.size()), N_THREADS), 0);
    // Language ids run from 0 to the maximum inclusive, hence one more slot than the highest id.
    std::vector<float> probs(whisper_lang_max_id() + 1);

    const int lang = whisper_lang_auto_detect(ctx_.get(), 0, N_THREADS, probs.data());

    // A negative result means an error. Both bounds are fatal because lang indexes probs below.
    ASSERT_GE(lang, 0);
    ASSERT_LE(lang, whisper_lang_max_id());
    EXPECT_NEAR(std::accumulate(probs.begin(), probs.end(), 0.0), 1.0, 1e-3);
    // The detected language must be the most probable one; a tie is accepted.
    for (const float p : probs) {
        EXPECT_LE(p, probs[lang]);
    }
}

TEST_F(WhisperTiny, TranscribesTheSpeechIntoTimedSegments) {
    whisper_full_params params = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
    params.n_threads = N_THREADS;
    // Naming the language keeps the transcription from depending on what detection would pick with
    // random weights.
    params.language = "en";
    params.print_progress = false;
    params.print_realtime = false;
    params.print_timestamps = false;

    ASSERT_EQ(whisper_full(ctx_.get(), params, speech_.data(), int(speech_.size())), 0);

    const int n_segments = whisper_full_n_segments(ctx_.get());
    ASSERT_GE(n_segments, 1);
    for (int i = 0; i < n_segments; ++i) {
        EXPECT_NE(whisper_full_get_segment_text(ctx_.get(), i), nullptr);
        EXPECT_GE(whisper_full_n_tokens(ctx_.get(), i), 1);
        // Equal times are allowed, so a segment of zero length passes.
        EXPECT_LE(whisper_full_get_segment_t0(ctx_.get(), i),
                  whisper_full_get_segment_t1(ctx_.get(), i));
    }
}

}  // namespace
}  // namespace razuvod::test
