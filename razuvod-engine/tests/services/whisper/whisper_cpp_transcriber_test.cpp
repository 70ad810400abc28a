// The whisper.cpp recogniser on the generated tiny model (random weights: these tests prove the
// loading, decoding and result reading, not recognition quality).

#include "services/whisper/whisper_cpp_transcriber.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "error/engine_error.hpp"
#include "ggml_util/ggml_lock.hpp"
#include "ggml_util/ggml_queue.hpp"
#include "ggml_util/library_log_hooks.hpp"
#include "log/testing/log_capture.hpp"
#include "services/whisper/whisper_error.hpp"
#include "speech_clip.hpp"

namespace razuvod::engine {
namespace {

using Kind = transcribe::TranscriberEvent::Kind;

// How many entries the GPU queue has admitted so far. Taking a ticket and dropping it waits for
// its turn, so this also shows that every earlier entrant has left the queue.
std::uint64_t queue_entries_so_far() {
    // The number includes this call's own ticket, so reading it moves the count on. Two calls with
    // N entries between them differ by N + 1, which is where the odd-looking offsets in the tests
    // below come from.
    FifoTicket ticket = ggml_fifo_queue().take_ticket(false);
    return ticket.number();
}

// Wraps one channel as 32-bit float audio at 16 kHz. value() throws if create refuses the input;
// the empty-audio test relies on create accepting zero samples, so that the failure it checks
// comes from the transcriber.
AudioSampleUnsized mono_16k(std::vector<float> samples) {
    return AudioSampleUnsized::create({std::move(samples)},
                                      AudioSpec{1, 16000, 32, AudioFormat::F32})
        .value();
}

// Adds the speech clip and the recorded event kinds to the captured log of the base class. The
// tests keep their transcriber as a local, so it is gone before these members are, which the
// listener's captured this depends on.
class WhisperCppTranscriberTest : public log::testing::LogCaptureTest {
  protected:
    void SetUp() override {
        LogCaptureTest::SetUp();
        speech_ = testing::read_speech_clip();
        // A fatal failure in SetUp keeps the test body from running. That matters beyond a clear
        // message: the loops that append speech_ until an input is long enough would not end with
        // an empty clip.
        ASSERT_FALSE(speech_.empty()) << testing::SPEECH_WAV;
    }

    // Records only the kind of each event, in order of arrival. The lock lets the transcriber
    // report from a thread other than the test's. Call it before load(), or Loading is missed.
    void listen(WhisperCppTranscriber& transcriber) {
        ASSERT_TRUE(transcriber
                        .set_event_listener([this](transcribe::TranscriberEvent event) {
                            std::lock_guard lock(mutex_);
                            events_.push_back(event.kind());
                        })
                        .has_value());
    }

    std::vector<Kind> seen() {
        std::lock_guard lock(mutex_);
        return events_;
    }

    // Matches on the start of the message, so texts that go on with a changing value can be
    // counted. Captured events add up over a test; a check on one step has to compare the count
    // before and after it.
    std::size_t count_logged(log::Level level, std::string_view prefix) const {
        std::size_t count = 0;
        for (const auto& event : events()) {
            if (event.level == level && event.message.starts_with(prefix)) {
                ++count;
            }
        }
        return count;
    }
    bool logged(log::Level level, std::string_view prefix) const {
        return count_logged(level, prefix) > 0;
    }

    std::vector<float> speech_;
    // Guards events_ between the listener and seen().
    std::mutex mutex_;
    std::vector<Kind> events_;
};

TEST_F(WhisperCppTranscriberTest, LoadsTranscribesAndUnloadsThroughTheGpuQueue) {
    WhisperCppTranscriber transcriber(testing::WHISPER_MODEL, std::nullopt);
    transcriber.set_n_threads(2);
    listen(transcriber);

    // This ticket is already part of before_load, so after the load the count is up by 1 for the
    // context, 1 for the decoding state and 1 for the second reading: 3 in all.
    const std::uint64_t before_load = queue_entries_so_far();
    ASSERT_TRUE(transcriber.load().has_value());
    // Context and decoding state: one queue entry each, both left again.
    EXPECT_EQ(queue_entries_so_far(), before_load + 3);
    // Loading a model counts as real work. The same flag makes the speech-model micro-benchmark
    // give way.
    EXPECT_TRUE(real_work_priority_requested());
    EXPECT_EQ(seen(), (std::vector{Kind::Loading, Kind::Ready}));

    // A new baseline is needed because the check after the load took a ticket itself. From here
    // the decoding adds 1 and the next reading 1.
    const std::uint64_t before_decoding = queue_entries_so_far();
    auto result =
        transcriber.transcribe(TranscribeData{.audio = mono_16k(speech_),
                                              .initial_prompt = "we talked about the budget",
                                              .glossary_terms = std::nullopt,
                                              .language = Language::English});
    ASSERT_TRUE(result.has_value()) << result.error();
    // A given language skips detection: only the decoding enters the queue.
    EXPECT_EQ(queue_entries_so_far(), before_decoding + 2);
    // No detection ran that could give a score, so the probability is exactly 1 and can be
    // compared without a tolerance.
    EXPECT_EQ(result->language_probability, 1.0f);
    EXPECT_TRUE(result->language.has_value());
    ASSERT_FALSE(result->segments.empty());
    // Random weights make the text arbitrary, so only the rules that hold for any text are
    // checked: times in order and not negative, no empty token, probabilities within [0, 1].
    for (const TranscriptionSegment& segment : result->segments) {
        EXPECT_LE(0.0f, segment.start);
        EXPECT_LE(segment.start, segment.end);
        ASSERT_TRUE(segment.tokens.has_value());
        for (const TranscriptionToken& token : *segment.tokens) {
            EXPECT_FALSE(token.text.empty());
            EXPECT_GE(token.probability, 0.0f);
            EXPECT_LE(token.probability, 1.0f);
        }
    }

    ASSERT_TRUE(transcriber.unload().has_value());
    EXPECT_EQ(seen(), (std::vector{Kind::Loading, Kind::Ready, Kind::Finished}));
    EXPECT_TRUE(logged(log::Level::Info, "Model loaded successfully"));

    auto after_unload = transcriber.transcribe(TranscribeData{.audio = mono_16k(speech_)});
    ASSERT_FALSE(after_unload.has_value());
    EXPECT_TRUE(root_is(after_unload.error(), EngineError::Kind::TranscriberNotStarted));
    // A second unload only reports Finished again.
    ASSERT_TRUE(transcriber.unload().has_value());
    EXPECT_EQ(seen().back(), Kind::Finished);
}

// Replaces the model's detection with a fixed answer, so the probability can be put on either side
// of the 0.65 limit, which itself still counts as certain enough. Below it the call succeeds, but
// with no segments and no language. The detector is to see at most 4 s * 16000 = 64,000 samples.
TEST_F(WhisperCppTranscriberTest, WithoutALanguageDetectsItOnTheFirstFourSeconds) {
    WhisperCppTranscriber transcriber(testing::WHISPER_MODEL, std::nullopt);
    transcriber.set_n_threads(2);
    ASSERT_TRUE(transcriber.load().has_value());

    // Audio longer than the 64,000-sample head, built from the speech clip.
    std::vector<float> long_audio;
    while (long_audio.size() < 80000) {
        long_audio.insert(long_audio.end(), speech_.begin(), speech_.end());
    }
    // Cuts the repeated clip to exactly 5 s, one second more than the head, so handing over the
    // whole input would show.
    long_audio.resize(80000);
    // One second is shorter than the head and has to reach the detector whole, without padding.
    const std::vector<float> short_audio(long_audio.begin(), long_audio.begin() + 16000);

    struct Case {
        // A reference, so the two vectors above must outlive the cases and stay unchanged while
        // the loop runs.
        const std::vector<float>& audio;
        float probability;
        std::size_t head;  // samples the detection must be handed
        bool decodes;
    };
    for (const Case& c :
         {Case{long_audio, 0.64f, 64000, false}, Case{long_audio, 0.65f, 64000, true},
          Case{short_audio, 0.9f, 16000, true}}) {
        SCOPED_TRACE(::testing::Message() << c.audio.size() << " samples at " << c.probability);
        constexpr std::string_view SKIP = "Skip transcription because language probability(";
        // The log is kept across the cases: without this count, the skip logged by the first case
        // would look like one in the second.
        const std::size_t skips_before = count_logged(log::Level::Debug, SKIP);
        std::vector<float> handed;
        // Captures handed and c of this round by reference. That holds because each round sets a
        // new detector before its only transcribe call.
        transcriber.set_language_detector_for_test([&](const std::vector<float>& head) {
            handed = head;
            return WhisperCppTranscriber::DetectedLanguage{"en", c.probability};
        });

        const std::uint64_t before = queue_entries_so_far();
        auto result = transcriber.transcribe(TranscribeData{.audio = mono_16k(c.audio)});
        ASSERT_TRUE(result.has_value()) << result.error();

        // Has to be a fatal check: the comparison below reads as many samples from c.audio as
        // handed has, and a longer head would run past its end.
        ASSERT_EQ(handed.size(), c.head);
        EXPECT_TRUE(std::equal(handed.begin(), handed.end(), c.audio.begin()));
        EXPECT_EQ(result->language_probability, c.probability);
        const bool skipped_log = count_logged(log::Level::Debug, SKIP) > skips_before;
        if (c.decodes) {
            EXPECT_GT(queue_entries_so_far(), before) << "the decoding entered the GPU queue";
            EXPECT_FALSE(skipped_log);
        } else {
            // The injected detector takes no ticket, so a skipped clip adds only the one taken by
            // this reading.
            EXPECT_EQ(queue_entries_so_far(), before + 1) << "nothing but this check's ticket";
            EXPECT_TRUE(result->segments.empty());
            EXPECT_EQ(result->language, std::nullopt);
            EXPECT_TRUE(skipped_log);
        }
    }
}

// Uses the detection of the loaded model. With random weights its probability can fall on either
// side of the limit, so both ways pass: the count rises by 2 when the clip is skipped and by 3
// when it is decoded.
TEST_F(WhisperCppTranscriberTest, TheModelsOwnDetectionRunsInTheGpuQueue) {
    WhisperCppTranscriber transcriber(testing::WHISPER_MODEL, std::nullopt);
    ASSERT_TRUE(transcriber.load().has_value());

    const std::uint64_t before = queue_entries_so_far();
    auto result = transcriber.transcribe(TranscribeData{.audio = mono_16k(speech_)});
    ASSERT_TRUE(result.has_value()) << result.error();
    ASSERT_TRUE(result->language_probability.has_value());
    EXPECT_GE(*result->language_probability, 0.0f);
    EXPECT_LE(*result->language_probability, 1.0f);
    // The detection's entry and this check's ticket, and the decoding's when it went on.
    EXPECT_GE(queue_entries_so_far(), before + 2);
}

TEST_F(WhisperCppTranscriberTest, EmptyAudioFailsAndLeavesTheModelLoaded) {
    WhisperCppTranscriber transcriber(testing::WHISPER_MODEL, std::nullopt);
    ASSERT_TRUE(transcriber.load().has_value());

    auto empty = transcriber.transcribe(
        TranscribeData{.audio = mono_16k({}), .language = Language::English});
    ASSERT_FALSE(empty.has_value());
    const auto* error = downcast<WhisperError>(empty.error().error());
    ASSERT_NE(error, nullptr) << empty.error();
    EXPECT_EQ(error->kind(), WhisperError::Kind::NoSamples);

    // Needs a fixture clip of at least 16,000 samples, one second.
    std::vector<float> one_second(speech_.begin(), speech_.begin() + 16000);
    // The failed call must not have cost the loaded model. Language::Unknown has no whisper.cpp
    // code, so this also covers a language that is set but can't be handed over.
    EXPECT_TRUE(transcriber
                    .transcribe(TranscribeData{.audio = mono_16k(std::move(one_second)),
                                               .language = Language::Unknown})
                    .has_value());
}

// A session that dropped its audio: the recognition in hand is given up as cancelled, and the
// model serves the next one.
TEST_F(WhisperCppTranscriberTest, ARecognitionOfDroppedAudioIsGivenUpAsCancelled) {
    WhisperCppTranscriber transcriber(testing::WHISPER_MODEL, std::nullopt);
    transcriber.set_n_threads(2);
    ASSERT_TRUE(transcriber.load().has_value());
    std::stop_source dropped;
    // Stopped before the call begins, so the result doesn't depend on timing.
    dropped.request_stop();

    auto given_up = transcriber.transcribe(TranscribeData{
        .audio = mono_16k(speech_), .language = Language::English, .cancel = dropped.get_token()});
    ASSERT_FALSE(given_up.has_value());
    EXPECT_TRUE(root_is(given_up.error(), EngineError::Kind::TranscriptionCancelled))
        << given_up.error();

    // Same transcriber and same audio, but without the token: the cancelled call must leave
    // nothing behind that stops this one.
    auto next = transcriber.transcribe(
        TranscribeData{.audio = mono_16k(speech_), .language = Language::English});
    ASSERT_TRUE(next.has_value()) << next.error();
    EXPECT_FALSE(next->segments.empty());
}

// A stop while whisper.cpp computes: the call is cut at its next step, not run to its end and
// thrown away, and the abort we asked for is not logged as an error.
TEST_F(WhisperCppTranscriberTest, AStopDuringALongRecognitionCutsItShort) {
    // The last two checks look for whisper.cpp's own messages in the captured log, and this hook
    // is what brings them there.
    install_whisper_log_hook();
    WhisperCppTranscriber transcriber(testing::WHISPER_MODEL, std::nullopt);
    transcriber.set_n_threads(2);
    ASSERT_TRUE(transcriber.load().has_value());
    // About 25 s of speech: a whole window for the decoder.
    std::vector<float> long_input;
    while (long_input.size() < 25 * 16000) {
        long_input.insert(long_input.end(), speech_.begin(), speech_.end());
    }
    std::stop_source stop;
    // The task uses the locals by reference and moves long_input away, so the test must not touch
    // that vector again. The future is declared after them and waits for the task when destroyed,
    // so they outlive it on every way out.
    auto running = std::async(std::launch::async, [&] {
        return transcriber.transcribe(TranscribeData{.audio = mono_16k(std::move(long_input)),
                                                     .language = Language::English,
                                                     .cancel = stop.get_token()});
    });
    // The recognition holds the ggml lock while whisper.cpp computes.
    bool stopped_while_computing = false;
    // Polls until the lock is found taken, which shows that the recognition is computing, and only
    // then asks for the stop. If the task ends first, the loop ends too and the flag stays false,
    // so a run that was too quick fails the test instead of passing without a stop.
    while (running.wait_for(std::chrono::seconds::zero()) != std::future_status::ready) {
        if (!GGML_LOCK.try_lock()) {
            stop.request_stop();
            stopped_while_computing = true;
            break;
        }
        // Given back at once, since the recognition needs this lock to compute.
        GGML_LOCK.unlock();
        std::this_thread::yield();
    }
    // Waits for the task before any check, so the log is complete when it is read below.
    auto given_up = running.get();
    ASSERT_TRUE(stopped_while_computing) << "the recognition ended before it could be stopped";
    ASSERT_FALSE(given_up.has_value());
    EXPECT_TRUE(root_is(given_up.error(), EngineError::Kind::TranscriptionCancelled))
        << given_up.error();
    // whisper.cpp reports the steps it gave up: only an abort makes it say so.
    EXPECT_TRUE(logged(log::Level::Debug, "whisper_full_with_state: failed to"));
    EXPECT_EQ(count_logged(log::Level::Error, "whisper_full_with_state"), 0u);
}

TEST_F(WhisperCppTranscriberTest, AnUnreadableModelFailsTheLoadWithoutReady) {
    // The process id keeps test processes that run at the same time out of each other's folder.
    const auto folder = std::filesystem::temp_directory_path() /
                        ("razuvod_whisper_test_" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const auto corrupt = folder / "corrupt.bin";
    {
        std::ofstream out(corrupt, std::ios::binary);
        out << "ggml";  // a magic number of sorts and nothing after it
        for (int i = 0; i < 4096; ++i) {
            // 37 is odd, so the low byte of i * 37 takes all 256 values before it repeats: 16
            // rounds in 4096 bytes, the same content on each run.
            out.put(static_cast<char>(i * 37));
        }
    }
    for (const auto& path : {corrupt, folder / "missing.bin"}) {
        // Drops the Loading of the previous path, or seen() would hold two. No lock is needed: the
        // previous transcriber is gone and the next has not been created.
        events_.clear();
        WhisperCppTranscriber transcriber(path, std::nullopt);
        listen(transcriber);

        auto loaded = transcriber.load();

        ASSERT_FALSE(loaded.has_value()) << path;
        const auto* error = downcast<WhisperError>(loaded.error().error());
        ASSERT_NE(error, nullptr) << loaded.error();
        EXPECT_EQ(error->kind(), WhisperError::Kind::InitFailed);
        // Loading is reported before the file is tried, so it is there for both paths; a failure
        // must not be followed by Ready.
        EXPECT_EQ(seen(), std::vector{Kind::Loading}) << path;
        EXPECT_TRUE(logged(log::Level::Error, "Razuvod engine error: WhisperError"));
        // After a failed load the object can still be called and has to answer with an error.
        EXPECT_FALSE(transcriber.transcribe(TranscribeData{.audio = mono_16k(speech_)}));
    }
    std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace razuvod::engine
