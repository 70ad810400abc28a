// The inner command loop stamps chunks on the input's two time lines, counts the captured audio
// and keeps the status's captured length, level meter and noise floor.
#include "services/pipeline/inner_command_loop.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>

#include "fake_stream_device.hpp"
#include "services/pipeline/audio_pipeline.hpp"

namespace razuvod::engine {
namespace {

using namespace std::chrono_literals;
using testing::constant_audio;
using testing::float_spec;
using testing::MONO_16K;

// A running inner command loop on a fake clock, with the status it writes.
class InnerLoop {
  public:
    // Members are built in the order they are declared, so the clock, flag, counter and status all
    // exist before the body starts the loop on them. The loop works on the same flag, counter and
    // clock that the test holds, which lets a test move time and read the results directly.
    explicit InnerLoop(AudioDeviceType type, bool preprocessing = true,
                       std::optional<AdaptiveNoiseGateProcessor> gate = std::nullopt)
        : flag_(std::make_shared<std::atomic<bool>>(preprocessing)),
          status_(AudioPipelineStatus::initial("mic", 1)) {
        // The receiving end goes to the loop and the sending end stays here for the tests.
        rt::Channel<AudioPipelineInnerCommand> commands(10);
        sender_ = std::move(commands.sender);
        AudioPipeline::spawn_inner_event_loop(
            AudioPipelineInner(std::move(gate), flag_, status_.sender, captured_, type, clock_),
            std::move(commands.receiver));
    }

    // Unwraps the answer, so it suits only chunks the loop accepts; the failing case calls
    // stamp_audio itself. Tests read the status right after this returns and so rely on the loop
    // updating it before it answers.
    AudioWithGlobalTime stamp(AudioSampleUnsized sample) {
        return stamp_audio(*sender_, std::move(sample)).value();
    }
    // Sends SetVolume and waits until the loop has written it.
    void set_volume(float volume) {
        ASSERT_TRUE(sender_->send({AudioPipelineInnerCommand::SetVolume{volume}}));
        // SetVolume is sent with nothing but the volume, so a change of the watched status is the
        // sign that it was handled.
        ASSERT_TRUE(status_.receiver.changed());
    }
    AudioPipelineStatus status() const { return status_.receiver.get(); }

    rt::FakeClock clock_;
    SharedFlag flag_;
    std::shared_ptr<CapturedAudio> captured_ = std::make_shared<CapturedAudio>();
    rt::Watch<AudioPipelineStatus> status_;
    // Declared last and so destroyed first: this sender is gone before the status and the clock
    // are.
    std::optional<InnerCommandSender> sender_;
};

// For a file both lines are the running sum of chunk lengths: 8000 frames at 16 kHz end at 500 ms,
// and 4000 more end at 750 ms. The 5 s on the clock must show up in neither.
TEST(InnerCommandLoop, StampsFileChunksOnTheSumOfTheirDurations) {
    InnerLoop loop(AudioDeviceType::File);
    loop.clock_.advance(5s);  // a file input does not read the clock
    const AudioWithGlobalTime first = loop.stamp(constant_audio(MONO_16K, 0.5, 0.1f));
    const AudioWithGlobalTime second = loop.stamp(constant_audio(MONO_16K, 0.25, 0.1f));
    EXPECT_EQ(first.end, 500ms);
    EXPECT_EQ(first.global_end, 500ms);
    EXPECT_EQ(second.end, 750ms);
    EXPECT_EQ(second.global_end, 750ms);
    EXPECT_EQ(second.sample.frame_count(), 4000u);
}

// The global line takes the clock's time at arrival, here 300 ms, even though the chunk itself is
// 500 ms long. The second chunk arrives at 2300 ms on the clock, while the audio line only grows
// to 1000 ms.
TEST(InnerCommandLoop, StampsLiveChunksOnTheClockForTheGlobalLine) {
    InnerLoop loop(AudioDeviceType::Microphone);
    loop.clock_.advance(300ms);
    const AudioWithGlobalTime first = loop.stamp(constant_audio(MONO_16K, 0.5, 0.1f));
    loop.clock_.advance(2s);
    const AudioWithGlobalTime second = loop.stamp(constant_audio(MONO_16K, 0.5, 0.1f));
    EXPECT_EQ(first.end, 500ms);
    EXPECT_EQ(first.global_end, 300ms);
    EXPECT_EQ(second.end, 1000ms);                        // only the chunk's own length
    EXPECT_EQ(second.global_end - first.global_end, 2s);  // the time that passed
}

// Runs for a live and a file input because their global lines differ over the 3 s gap, yet the
// captured length must be 500 + 250 = 750 ms for both.
TEST(InnerCommandLoop, TheStatusTellsTheAudioCapturedNotTheTimeThatPassed) {
    for (const AudioDeviceType type : {AudioDeviceType::Microphone, AudioDeviceType::File}) {
        SCOPED_TRACE(static_cast<int>(type));
        InnerLoop loop(type);
        loop.stamp(constant_audio(MONO_16K, 0.5, 0.1f));
        EXPECT_EQ(loop.status().captured_length, 500ms);
        // A pause, or a device that sends nothing for a while, counts nothing.
        loop.clock_.advance(3s);
        loop.stamp(constant_audio(MONO_16K, 0.25, 0.1f));
        EXPECT_EQ(loop.status().captured_length, 750ms);
        // The same length the session's duration is taken from.
        EXPECT_EQ(loop.captured_->length(), 750ms);
    }
}

TEST(InnerCommandLoop, ChunkWithoutDurationFailsAndTheLoopGoesOn) {
    InnerLoop loop(AudioDeviceType::File);
    // At a sample rate of 0 a frame has no length in time. Creating the sample still succeeds, so
    // the error comes from the loop's stamping.
    auto broken = AudioSampleUnsized::create({{0.5f}}, float_spec(1, 0)).value();
    auto failed = stamp_audio(*loop.sender_, std::move(broken));
    ASSERT_FALSE(failed);
    EXPECT_TRUE(root_is(failed.error(), EngineError::Kind::InvalidSampleRate));
    // An end of 500 ms shows that the failed chunk added nothing to the time line.
    EXPECT_EQ(loop.stamp(constant_audio(MONO_16K, 0.5, 0.1f)).end, 500ms);
}

// The level is measured against the highest peak in the window: 20·log10(peak / highest), held at
// -60 dB or above, then mapped to 0..1 by (dB + 60) / 60. The peak from 1 s still counts at 61 s,
// when it is exactly 60 s old. At 62 s it is gone, so the same 0.01 chunk becomes its own maximum
// and reads 0 dB.
TEST(InnerCommandLoop, MeterFollowsTheLoudestPeakOfTheLastMinute) {
    struct Step {
        const char* what;
        std::chrono::seconds at;  // when the one-second chunk arrives on the live clock
        float level;
        float volume;
        float volume_db;
    };
    // 20·log10(0.01) = -40 dB: (−40 + 60) / 60 = 1/3.
    const Step steps[] = {
        {"first chunk is its own maximum", 1s, 1.0f, 1.0f, 0.0f},
        {"silence after a loud passage", 2s, 0.0f, 0.0f, -60.0f},
        {"quiet while the loud peak is in the window", 30s, 0.01f, 1.0f / 3.0f, -40.0f},
        {"the loud peak is exactly 60 s old", 61s, 0.01f, 1.0f / 3.0f, -40.0f},
        {"the loud peak has left the window", 62s, 0.01f, 1.0f, 0.0f},
    };
    InnerLoop loop(AudioDeviceType::Speaker);
    std::chrono::seconds now{0};
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        // The steps hold absolute times, while the clock moves by differences.
        loop.clock_.advance(step.at - now);
        now = step.at;
        loop.stamp(constant_audio(MONO_16K, 0.05, step.level));
        const AudioPipelineStatus status = loop.status();
        EXPECT_NEAR(status.now_volume, step.volume, 1e-5);
        EXPECT_NEAR(status.now_volume_db, step.volume_db, 1e-4);
    }
}

TEST(InnerCommandLoop, ConstantLevelStaysAtTheTopPastTheWindow) {
    InnerLoop loop(AudioDeviceType::File);
    // The clock stands still here; 75 chunks of one second carry the file's own time line past the
    // 60 s window.
    for (int second = 0; second < 75; ++second) {
        loop.stamp(constant_audio(MONO_16K, 1.0, -0.25f));  // the peak is absolute
        const AudioPipelineStatus status = loop.status();
        // Exact equality is fair: a peak divided by an equal peak is exactly 1, and its logarithm
        // is exactly 0.
        ASSERT_EQ(status.now_volume, 1.0f) << second;
        ASSERT_EQ(status.now_volume_db, 0.0f) << second;
    }
}

// The given volume is clamped to 0..1 and stored as it is, with 20·log10(volume) beside it, no
// lower than -60 dB. So 0.1 is stored as 0.1 with -20 dB, whereas the meter would place -20 dB at
// 2/3.
TEST(InnerCommandLoop, SetVolumeClampsAndMapsToDecibels) {
    struct Case {
        float volume;
        float now_volume;
        float now_volume_db;
    };
    InnerLoop loop(AudioDeviceType::Microphone);
    // Neighbouring cases differ after clamping, so a status left over from the case before would
    // fail the check.
    for (const Case& c : {Case{1.5f, 1.0f, 0.0f}, Case{0.0f, 0.0f, -60.0f},
                          Case{0.1f, 0.1f, -20.0f}, Case{-0.5f, 0.0f, -60.0f}}) {
        SCOPED_TRACE(c.volume);
        loop.set_volume(c.volume);
        EXPECT_EQ(loop.status().now_volume, c.now_volume);
        EXPECT_NEAR(loop.status().now_volume_db, c.now_volume_db, 1e-5);
    }
}

TEST(InnerCommandLoop, NoiseFloorOnlyWithAGateAndPreprocessingOn) {
    // Makes a new gate for each case, since the gate is moved into that case's loop.
    const auto gate = [] {
        return AdaptiveNoiseGateProcessor::new_with_enabled(AdaptiveNoiseGateConfig{}, nullptr);
    };
    struct Case {
        const char* what;
        AudioDeviceType type;
        bool preprocessing;
        bool has_gate;
        bool floor_present;
    };
    for (const Case& c : {
             Case{"microphone", AudioDeviceType::Microphone, true, true, true},
             Case{"microphone without preprocessing", AudioDeviceType::Microphone, false, true,
                  false},
             Case{"file without preprocessing", AudioDeviceType::File, false, true, false},
             Case{"speaker (no gate)", AudioDeviceType::Speaker, true, false, false},
         }) {
        SCOPED_TRACE(c.what);
        InnerLoop loop(c.type, c.preprocessing, c.has_gate ? std::optional(gate()) : std::nullopt);
        loop.stamp(constant_audio(MONO_16K, 0.5, 0.5f));
        const AudioPipelineStatus status = loop.status();
        EXPECT_EQ(status.noise_floor_db.has_value(), c.floor_present);
        EXPECT_EQ(status.noise_floor_pos.has_value(), c.floor_present);
        if (c.floor_present) {
            // The untouched gate's floor, 1e-8 mean-square (-80 dBFS), lies below the meter's
            // 60 dB range under a 0.5 peak.
            EXPECT_FLOAT_EQ(*status.noise_floor_db, -80.0f);
            // A 0.5 peak is about -6 dBFS, which puts the floor some 74 dB below it, so the
            // position is held at 0.
            EXPECT_EQ(*status.noise_floor_pos, 0.0f);
        }
    }
}

}  // namespace
}  // namespace razuvod::engine
