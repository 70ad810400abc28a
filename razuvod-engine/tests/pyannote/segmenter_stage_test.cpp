/*
 * Drives SegmenterStage one 10-second window at a time with a scripted model, and checks which
 * speech it emits, holds or drops. A test gives feed a window and its segments; feed queues the
 * segments for the model, runs the stage and reduces the resulting groups to lengths and keys. An
 * empty item stands for a pause in the input, and finish for the end of the stream. Held speech
 * carries over between calls, so their order within a test matters, while each test starts with a
 * fresh fixture.
 */
#include "pyannote/split/segmenter_stage.hpp"

#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "log/testing/log_capture.hpp"
#include "runtime/clock.hpp"
#include "scripted_model.hpp"

namespace razuvod::engine {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::Script;
using testing::ScriptedModel;
using testing::ScriptedSegment;
using namespace std::chrono_literals;

// At this rate one millisecond is 16 frames, which is the divisor feed uses to turn frame counts
// into milliseconds.
const AudioSpec MONO_16K{.channels = 1, .sample_rate = 16000, .bits_per_sample = 32};

// A group as the tests compare it: its length in milliseconds and its key.
struct Emitted {
    long millis;
    std::uint64_t key;

    // ElementsAre needs the equality, and GoogleTest finds PrintTo by its argument type to make
    // failed comparisons readable.
    bool operator==(const Emitted&) const = default;
    friend void PrintTo(const Emitted& e, std::ostream* out) {
        *out << e.millis << "ms key " << e.key;
    }
};

class SegmenterStageTest : public log::testing::LogCaptureTest {
  protected:
    // Window `index` of the stream (10 s each, stamped end to end), `seconds` long.
    static AudioWithGlobalTimeConverter window(int index, float seconds = 10.0F) {
        const auto frames = static_cast<std::size_t>(seconds * 16000.0F);
        auto sample = AudioSampleUnsized::create({std::vector<float>(frames, 0.25F)}, MONO_16K);
        EXPECT_TRUE(sample.has_value());
        // The stamp is the window's end, not its start: window 1 at full length ends at 1 * 10 +
        // 10 = 20 s.
        const auto end = std::chrono::duration_cast<std::chrono::nanoseconds>(
            std::chrono::duration<double>(index * 10.0 + seconds));
        AudioWithGlobalTimeConverter converter(MONO_16K);
        EXPECT_TRUE(converter.push(AudioWithGlobalTime{*std::move(sample), end, end}).has_value());
        return converter;
    }

    std::vector<Emitted> feed(std::optional<AudioWithGlobalTimeConverter> item,
                              std::vector<ScriptedSegment> segments = {}) {
        if (item) {
            // The script must be filled before the stage runs, as the model takes one entry per
            // call. A pause never reaches the model, so an entry queued for it would be left over
            // and answer for the next window.
            script->windows.push_back(std::move(segments));
        }
        auto groups = stage.handle(std::move(item));
        EXPECT_TRUE(groups.has_value());
        std::vector<Emitted> emitted;
        // A failed call has already been recorded above; the empty fallback lets the helper go on
        // and return no groups.
        for (const TranscriptAudioGroup& group :
             groups.value_or(std::vector<TranscriptAudioGroup>{})) {
            EXPECT_TRUE(group.real_time_converter.has_value());
            EXPECT_TRUE(group.global_time_converter.has_value());
            EXPECT_EQ(group.audio.spec(), MONO_16K);
            EXPECT_EQ(group.created_at, clock.now());
            emitted.push_back({std::lround(static_cast<double>(group.audio.frame_count()) / 16.0),
                               group.group_key});
        }
        return emitted;
    }

    long held_millis() {
        auto held = stage.held_duration();
        EXPECT_TRUE(held.has_value());
        // Segment times are floats, so rounding keeps a tiny error from turning 9500 ms into 9499.
        return std::chrono::round<std::chrono::milliseconds>(held.value_or(0ns)).count();
    }

    // Members are initialised in the order of declaration, so the script, threshold and clock must
    // stand before the stage built from them. The test and the stage share the script and the
    // threshold, which lets a test change the threshold midway.
    std::shared_ptr<Script> script = std::make_shared<Script>();
    std::shared_ptr<std::atomic<float>> threshold = std::make_shared<std::atomic<float>>(2.0F);
    rt::FakeClock clock{rt::Instant{} + 42s};
    SegmenterStage stage{
        pyannote::share_segmentation_model(std::make_unique<ScriptedModel>(script)), threshold,
        MONO_16K, clock};
};

TEST_F(SegmenterStageTest, SilenceWithNothingHeldGivesNoGroup) {
    EXPECT_THAT(feed(window(0)), IsEmpty());
    EXPECT_THAT(feed(std::nullopt), IsEmpty());
    EXPECT_EQ(held_millis(), 0);
    // One entry of 10 * 16000 samples: the window went to the model even though it was silent, and
    // the pause did not.
    EXPECT_THAT(script->seen_samples, ElementsAre(160000U));
}

TEST_F(SegmenterStageTest, SpeechIntoTheWindowEndContinuesWhenTheNextWindowStartsWithSpeech) {
    // The run is well over the 2 s threshold but reaches the window's end, so it may go on and is
    // held.
    EXPECT_THAT(feed(window(0), {{0.5F, 10.0F, "speaker_1"}}), IsEmpty());
    EXPECT_EQ(held_millis(), 9500);
    // 9.5 s + 3 s of one run, cut at the last closed segment since it is over the threshold.
    EXPECT_THAT(feed(window(1), {{0.0F, 3.0F, "speaker_1"}}), ElementsAre(Emitted{12500, 0}));
    EXPECT_EQ(held_millis(), 0);
}

TEST_F(SegmenterStageTest, HeldSpeechIsEmittedWhenTheNextWindowStartsInSilence) {
    EXPECT_THAT(feed(window(0), {{0.5F, 10.0F, "speaker_1"}}), IsEmpty());
    // The half second of silence at the start ends the held run, which comes out first. The new
    // 1.5 s follow under their own key.
    EXPECT_THAT(feed(window(1), {{0.5F, 2.0F, "speaker_1"}}),
                ElementsAre(Emitted{9500, 0}, Emitted{1500, 1}));
}

TEST_F(SegmenterStageTest, HeldOpenSpeechIsEmittedWhateverItsLengthWhenTheInputPauses) {
    EXPECT_THAT(feed(window(0), {{9.5F, 10.0F, "speaker_1"}}), IsEmpty());
    // Half a second is below the 1.2 s minimum that applies at a window's end, but a pause emits
    // it all the same.
    EXPECT_THAT(feed(std::nullopt), ElementsAre(Emitted{500, 0}));
}

TEST_F(SegmenterStageTest, SpeakerChangesSplitRunsAndShareKeysPerLabel) {
    struct Case {
        float last_end;
        std::vector<Emitted> expected;
    };
    const Case cases[] = {
        // The last run is over the threshold: cut, with the key of its label.
        {9.0F, {{3000, 0}, {3000, 1}, {3000, 0}}},
        // Not over: the window-end flush emits it with the next counter key.
        {7.5F, {{3000, 0}, {3000, 1}, {1500, 2}}},
    };
    // Both rows use the same stage. The first leaves nothing held, and the keys of the second
    // start from 0 again.
    for (const Case& c : cases) {
        EXPECT_THAT(feed(window(0), {{0.0F, 3.0F, "speaker_1"},
                                     {3.0F, 6.0F, "speaker_2"},
                                     {6.0F, c.last_end, "speaker_1"}}),
                    ::testing::ElementsAreArray(c.expected))
            << c.last_end;
    }
}

TEST_F(SegmenterStageTest, ShortRunsAtAWindowEndAreDroppedWithATrace) {
    EXPECT_THAT(feed(window(0), {{2.0F, 2.8F, "speaker_1"}}), IsEmpty());
    EXPECT_THAT(events(),
                Contains(log::testing::CapturedEvent{
                    log::Level::Trace, "razuvod_engine::audio::split::pyannote",
                    "Drop tail segment at window boundary: 0.800s < MIN_SEND_SECS 1.200s"}));
    EXPECT_THAT(events(),
                Contains(log::testing::CapturedEvent{
                    log::Level::Trace, "razuvod_engine::audio::split::pyannote",
                    "Hold segment: buffer 0.800s < MIN_SEND_SECS 1.200s; waiting for merge"}));
    // 1.5 s is under the 2 s threshold but long enough for the window-end flush.
    EXPECT_THAT(feed(window(1), {{5.0F, 6.5F, "speaker_2"}}), ElementsAre(Emitted{1500, 0}));
}

TEST_F(SegmenterStageTest, EdgeToEdgeSpeechIsCutOnlyPastEightySeconds) {
    for (int i = 0; i < 8; ++i) {
        EXPECT_THAT(feed(window(i), {{0.0F, 10.0F, "speaker_1"}}), IsEmpty()) << i;
    }
    // Eight full windows make exactly 80 s, which is not yet past the limit. The ninth brings the
    // run to 90 s, and it comes out whole, not cut at 80 s.
    EXPECT_EQ(held_millis(), 80000);
    EXPECT_THAT(feed(window(8), {{0.0F, 10.0F, "speaker_1"}}), ElementsAre(Emitted{90000, 0}));
}

TEST_F(SegmenterStageTest, TheThresholdDecidesAtTheSegmentBeforeAnOpenEnd) {
    // Threshold 2 s: the 3 s run before the open last segment is cut.
    EXPECT_THAT(feed(window(0), {{0.0F, 3.0F, "speaker_1"}, {8.0F, 10.0F, "speaker_1"}}),
                ElementsAre(Emitted{3000, 0}));
    // The open segment from 8 s to 10 s is what remains held.
    EXPECT_EQ(held_millis(), 2000);

    // Threshold 23 s: the run is held and carries on with the open segment.
    threshold->store(23.0F);
    EXPECT_THAT(feed(window(1), {{0.0F, 3.0F, "speaker_1"}, {8.0F, 10.0F, "speaker_1"}}),
                IsEmpty());
    // 2 s held from the first window, plus 3 s and 2 s from this one; the silence between the
    // segments is not counted.
    EXPECT_EQ(held_millis(), 7000);
}

TEST_F(SegmenterStageTest, TheEndOfTheStreamEmitsHeldSpeechOnlyWhenLongEnough) {
    EXPECT_THAT(feed(window(0), {{7.0F, 10.0F, "speaker_2"}}), IsEmpty());
    auto last = stage.finish();
    ASSERT_TRUE(last.has_value());
    ASSERT_TRUE(last->has_value());
    EXPECT_EQ((*last)->group_key, 0U);
    // The 3 s from 7 s to 10 s at 16,000 frames per second.
    EXPECT_EQ((*last)->audio.frame_count(), 48000U);

    // The stage still accepts windows after finish. This time it holds only 1 s, under the 1.2 s
    // minimum, so finish succeeds but returns no group.
    EXPECT_THAT(feed(window(1), {{9.0F, 10.0F, "speaker_2"}}), IsEmpty());
    auto dropped = stage.finish();
    ASSERT_TRUE(dropped.has_value());
    EXPECT_FALSE(dropped->has_value());
    EXPECT_THAT(events(), Contains(log::testing::CapturedEvent{
                              log::Level::Trace, "razuvod_engine::audio::split::pyannote",
                              "Drop final tail segment: 1.000s < MIN_SEND_SECS 1.200s"}));
}

}  // namespace
}  // namespace razuvod::engine
