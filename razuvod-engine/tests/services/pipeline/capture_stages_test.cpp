// The capture's stamping stage and recording delivery, with a fake inner command loop.
#include "services/pipeline/capture_stages.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "fake_stream_device.hpp"
#include "log/testing/log_capture.hpp"
#include "runtime/clock.hpp"

namespace razuvod::engine {
namespace {

using namespace std::chrono_literals;
using testing::float_spec;

// At 1000 frames a second one frame lasts one millisecond, so frame counts in these tests read
// directly as times: `ramp(500, MONO_1K)` is 500 ms of audio and 1000 frames are one second.
const AudioSpec MONO_1K = float_spec(1, 1000);

AudioSampleUnsized sample_of(std::vector<float> channel, const AudioSpec& spec) {
    return AudioSampleUnsized::create(AudioSampleUnsized::Channels{std::move(channel)}, spec)
        .value();
}

// The values rise from 0 towards 1 without reaching it: 10 frames give 0, 0.1 and so on up to 0.9.
// Since they all differ, comparing two samples also notices a shifted or reordered one, which
// constant audio would hide.
AudioSampleUnsized ramp(std::size_t frames, const AudioSpec& spec) {
    std::vector<float> channel(frames);
    for (std::size_t i = 0; i < frames; ++i) {
        channel[i] = static_cast<float>(i) / static_cast<float>(frames);
    }
    return sample_of(std::move(channel), spec);
}

// Answers the stage's commands as a live input's loop does: the local line is the running
// audio total, the global line runs `global_offset` ahead of it (time without audio). Counts
// the SetVolume commands.
class FakeInnerLoop {
  public:
    explicit FakeInnerLoop(std::chrono::nanoseconds global_offset = {}) {
        rt::Channel<AudioPipelineInnerCommand> commands(10);
        sender = std::move(commands.sender);
        thread_ = std::jthread([this, offset = global_offset,
                                receiver = std::move(commands.receiver)]() mutable {
            std::chrono::nanoseconds total{};
            // The loop ends only when the channel closes, that is, once every copy of the sender
            // is gone. It does not look at a stop token, so the stop request made by the `jthread`
            // destructor does not end it.
            while (auto received = receiver.recv()) {
                if (auto* audio =
                        std::get_if<AudioPipelineInnerCommand::ReceiveAudio>(&received->command)) {
                    // The lambda gives `RZ_TRY` something to return from: a failing `duration()`
                    // becomes the reply to the stage instead of leaving the thread's function.
                    Result<AudioWithGlobalTime> stamped = [&]() -> Result<AudioWithGlobalTime> {
                        // The duration is read before the sample is moved into the reply, and
                        // added first, so the stamp is the chunk's end and not its start. With an
                        // offset of 2 s, a first chunk of 1000 frames at 1000 Hz gets 1 s and 3 s.
                        total += RZ_TRY(audio->sample.duration());
                        return AudioWithGlobalTime{std::move(audio->sample), total, total + offset};
                    }();
                    (void)audio->reply.send(std::move(stamped));
                } else {
                    // Any command other than ReceiveAudio is counted here, whatever it carries.
                    ++silent_commands;
                }
            }
        });
    }

    std::optional<InnerCommandSender> sender;
    // Atomic because the loop's thread increments it while the test thread polls it.
    std::atomic<int> silent_commands{0};

  private:
    // Declared last so that it is destroyed, and therefore joined, first, while the counter its
    // thread uses still exists. The join returns only if no sender is left by then, the `sender`
    // member above included.
    std::jthread thread_;
};

struct StageFixture {
    explicit StageFixture(AudioDeviceType type, std::optional<Aec3Shared> aec = std::nullopt,
                          std::chrono::nanoseconds global_offset = {})
        : inner(global_offset), recording(1000) {
        stage = std::make_shared<StampingStage>(StampingStage{
            .inner = *inner.sender,
            .record_copy = recording.sender,
            .aec_shared = std::move(aec),
            .audio_preprocessing_enabled = preprocessing,
            .device_type = type,
        });
        inner.sender.reset();  // the stage holds the loop's only sender
        { auto stage_only = std::move(recording.sender); }
    }

    // Shared with the stage, so a test can switch preprocessing after the stage has been built.
    SharedFlag preprocessing = std::make_shared<std::atomic<bool>>(true);
    FakeInnerLoop inner;
    rt::Channel<AudioWithGlobalTime> recording;
    // Keep this after `inner`: members are destroyed in reverse order, so the stage lets go of the
    // loop's sender before `inner` joins its thread. The other way round the join would wait for
    // ever.
    std::shared_ptr<StampingStage> stage;
};

TEST(StampingStageTest, StampsCopiesIntoTheRecordingBranchAndPassesOn) {
    StageFixture f(AudioDeviceType::Microphone);
    auto out = f.stage->stamp(ramp(500, MONO_1K)).value();
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(out->end, 500ms);
    EXPECT_EQ(out->global_end, 500ms);
    // `try_recv` does not wait, so the copy has to be in the channel by the time `stamp` returns.
    auto copy = f.recording.receiver.try_recv().value();
    EXPECT_EQ(copy.sample.samples(), out->sample.samples());
    EXPECT_EQ(copy.end, 500ms);
}

TEST(StampingStageTest, OnlyAMicrophoneChunkWithPreprocessingOnIsEchoCancelledOnTheGlobalLine) {
    // A canceller that halves the near end once the far end plays.
    const auto halving = [](const EchoCancellerFormats&) -> Result<std::unique_ptr<EchoCanceller>> {
        struct Halving final : EchoCanceller {
            Result<void> set_delay_ms(std::int32_t) override { return {}; }
            Result<void> handle_render_frame(std::span<const float>) override { return {}; }
            Result<bool> process_capture_frame(std::span<const float> in,
                                               std::span<float> out) override {
                for (std::size_t i = 0; i < in.size(); ++i) {
                    // Halving a float is exact, so 0.2f becomes precisely 0.1f and the checks
                    // below can use EXPECT_EQ.
                    out[i] = in[i] * 0.5f;
                }
                return true;
            }
            Result<std::optional<Aec3Metrics>> metrics() override { return std::nullopt; }
        };
        return std::unique_ptr<EchoCanceller>(std::make_unique<Halving>());
    };
    // Declared before `aec`, which gets a pointer to it, so that the clock outlives the canceller.
    rt::FakeClock clock;
    auto aec =
        Aec3Shared::try_new(MONO_1K, MONO_1K, std::nullopt, 0, Aec3Environment{halving, &clock})
            .value();
    // The far end plays from 2 s to 4 s on the global line.
    ASSERT_TRUE(aec.push_render_audio(sample_of(std::vector<float>(2000, 0.5f), MONO_1K), 4s));

    // The second and third cases each change one condition of the first, so each condition is
    // shown to matter by itself.
    const struct {
        AudioDeviceType type;
        bool preprocessing;
        float expected;
    } cases[] = {{AudioDeviceType::Microphone, true, 0.1f},
                 {AudioDeviceType::Microphone, false, 0.2f},
                 {AudioDeviceType::Speaker, true, 0.2f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << static_cast<int>(c.type) << c.preprocessing);
        // The chunk's first second of audio arrives after 2 s without any: it ends at 1 s on
        // the local line and at 3 s on the global line, inside the far end's playing.
        StageFixture f(c.type, aec, 2s);
        f.preprocessing->store(c.preprocessing);
        // The outer `value()` unwraps the stage's result, the inner one the optional chunk within
        // it.
        const AudioWithGlobalTime out =
            f.stage->stamp(sample_of(std::vector<float>(1000, 0.2f), MONO_1K)).value().value();
        EXPECT_EQ(out.global_end, 3s);
        EXPECT_EQ(out.sample.samples()[0][999], c.expected);
        // The recording branch gets the same (cancelled) audio.
        EXPECT_EQ(f.recording.receiver.try_recv().value().sample.samples()[0][999], c.expected);
    }
}

class ChainStampingTest : public log::testing::LogCaptureTest {};

TEST_F(ChainStampingTest, TimeOutsAndTheEndSetTheMeterSilent) {
    rt::FakeClock clock;
    StageFixture f(AudioDeviceType::Microphone);
    rt::Channel<AudioSampleUnsized> raw(10);
    auto line = chain_stamping(AudioChain<AudioSampleUnsized>(std::move(raw.receiver), 10, clock),
                               f.stage, 3, 50ms);
    // Drops the fixture's own reference, so that it no longer keeps the loop's sender and the
    // recording sender open once the chain has finished.
    f.stage.reset();
    for (int i = 1; i <= 2; ++i) {
        // The fake clock may move only once the stage is asleep on it; advancing earlier could
        // pass before the wait has begun, and the time-out would not come.
        clock.wait_for_sleepers(1);
        clock.advance(50ms);
        // Each 50 ms step must yield its own command before the next starts: the count is 1 after
        // the first round and 2 after the second.
        while (f.inner.silent_commands < i) {
            std::this_thread::yield();
        }
    }
    ASSERT_TRUE(raw.sender.send(ramp(10, MONO_1K)));
    auto output = line.take_receiver();
    // The 100 ms of time-outs leave the local line alone, as the fake loop adds up audio only: ten
    // frames end at 10 ms.
    EXPECT_EQ(output.recv().value().end, 10ms);
    { auto closing = std::move(raw.sender); }
    auto joined = line.stage_handles.at(0).join();
    ASSERT_TRUE(joined);
    EXPECT_TRUE(*joined);
    // The end's command reaches the fake loop's own thread after the stage has ended.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    // Real time bounds this wait, because nobody advances the fake clock any more.
    while (f.inner.silent_commands < 3 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
    }
    // Two time-outs and the end make three. The 3 in the log message below is instead the number
    // handed to `chain_stamping`.
    EXPECT_EQ(f.inner.silent_commands, 3);
    EXPECT_THAT(events(), ::testing::Contains(log::testing::CapturedEvent{
                              log::Level::Debug, "razuvod_engine::transcribe::pipeline",
                              "Audio stream lost: 3"}));
}

TEST_F(ChainStampingTest, TheEndStaysQuietWhenTheInnerLoopHasEnded) {
    rt::FakeClock clock;
    // With the receiver dropped, a command sent at the end of the stream has nowhere to go. The
    // stage must still finish with success.
    rt::Channel<AudioPipelineInnerCommand> commands(10);
    { auto loop_gone = std::move(commands.receiver); }
    rt::Channel<AudioWithGlobalTime> recording(10);
    auto stage = std::make_shared<StampingStage>(StampingStage{
        .inner = std::move(commands.sender),
        .record_copy = std::move(recording.sender),
        .aec_shared = std::nullopt,
        .audio_preprocessing_enabled = std::make_shared<std::atomic<bool>>(true),
        .device_type = AudioDeviceType::Microphone,
    });
    rt::Channel<AudioSampleUnsized> raw(10);
    auto line = chain_stamping(AudioChain<AudioSampleUnsized>(std::move(raw.receiver), 10, clock),
                               std::move(stage), 3, 50ms);
    { auto closing = std::move(raw.sender); }
    auto joined = line.stage_handles.at(0).join();
    ASSERT_TRUE(joined);
    EXPECT_TRUE(*joined);
    for (const auto& event : events()) {
        EXPECT_FALSE(event.message.starts_with("Audio stream lost")) << event.message;
    }
}

TEST(StampingStageTest, AFailedRecordingCopyOrStampEndsTheItem) {
    StageFixture f(AudioDeviceType::Microphone);
    { auto gone = std::move(f.recording.receiver); }
    auto failed = f.stage->stamp(ramp(10, MONO_1K));
    ASSERT_FALSE(failed);
    EXPECT_TRUE(root_is(failed.error(), EngineError::Kind::Send));

    // This fixture keeps its recording receiver, so the failure cannot come from the copy: a rate
    // of 0 leaves the chunk without a usable duration.
    StageFixture no_rate(AudioDeviceType::Microphone);
    EXPECT_FALSE(no_rate.stage->stamp(ramp(10, float_spec(1, 0))));
}

TEST(RecordDeliveryTest, SendsACopyToEveryWriterAndDropsAGoneOne) {
    rt::Channel<AudioWithGlobalTimeConverter> first(100);
    rt::Channel<AudioWithGlobalTimeConverter> second(100);
    RecordDelivery delivery({first.sender, second.sender}, 3);
    AudioWithGlobalTimeConverter block(MONO_1K);
    ASSERT_TRUE(block.queue.push_sample(ramp(5, MONO_1K)));

    ASSERT_TRUE(delivery.deliver(block));
    EXPECT_EQ(first.receiver.try_recv().value().queue.frames(), 5U);
    EXPECT_EQ(second.receiver.try_recv().value().queue.frames(), 5U);

    // The first writer has gone: the recording goes on into the second.
    { auto gone = std::move(first.receiver); }
    // The same block is delivered three times and arrives with 5 frames each time, so delivering
    // must not drain it. The last call shows that the writers left after the drop are still
    // served.
    ASSERT_TRUE(delivery.deliver(block));
    EXPECT_EQ(second.receiver.try_recv().value().queue.frames(), 5U);
    ASSERT_TRUE(delivery.deliver(block));
    EXPECT_EQ(second.receiver.try_recv().value().queue.frames(), 5U);
}

}  // namespace
}  // namespace razuvod::engine
