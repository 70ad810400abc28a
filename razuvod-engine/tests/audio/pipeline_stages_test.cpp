// The stamping stage's functions and the recording consumer, with a fake inner command loop.
#include "audio/pipeline_stages.hpp"

#include <gtest/gtest.h>

#include <atomic>

#include "audio_test_support.hpp"
#include "error_stack/intake.hpp"
#include "runtime/clock.hpp"
#include "runtime/error_adapters.hpp"

namespace razuvod::engine {
namespace {

using namespace testing;

// One sample lasts one millisecond, so frame counts and times in these tests read the same: 500
// samples end at 500 ms.
const AudioSpec MONO_1K = float_spec(1, 1000);

// Stamps chunks as a file input does (both lines = the running audio total) and counts the
// no-audio commands.
struct FakeInnerLoop {
    // Atomic because in the time-out test the stage counts up while the test thread polls the
    // value.
    std::atomic<int> no_audio_commands{0};
    std::chrono::nanoseconds total{0};
    bool gone = false;

    Result<AudioWithGlobalTime> stamp(AudioSampleUnsized sample) {
        // The total grows before it is used, so a stamp marks the end of its chunk. If the
        // duration cannot be had, RZ_TRY returns the error and the total stays as it was.
        total += RZ_TRY(sample.duration());
        return AudioWithGlobalTime{std::move(sample), total, total};
    }
    Result<void> no_audio() {
        if (gone) {
            return std::unexpected(to_error_stack(rt::SendError<int>(0)));
        }
        ++no_audio_commands;
        return {};
    }
};

// Wires a stage to the fake loop and a real recording channel. The callbacks capture `this`, so a
// fixture must stay where it was built and outlive any use of its stage.
struct StageFixture {
    explicit StageFixture(bool microphone, std::optional<Aec3Shared> aec = std::nullopt)
        : recording_channel(1000),
          recording(std::make_shared<RecordingLineInput>(std::move(recording_channel.sender))) {
        auto functions = std::make_shared<ChainBufferAudio>();
        functions->stamp = [this](AudioSampleUnsized s) { return inner.stamp(std::move(s)); };
        functions->send_no_audio = [this] { return inner.no_audio(); };
        functions->echo_canceller = std::move(aec);
        functions->audio_preprocessing = preprocessing;
        functions->microphone_input = microphone;
        functions->recording = recording;
        functions->pipeline_number = 3;
        stage = functions;
    }

    FakeInnerLoop inner;
    SharedFlag preprocessing = std::make_shared<std::atomic<bool>>(true);
    // Must be declared before `recording`, whose initializer moves the sender out of it; members
    // are initialized in declaration order.
    rt::Channel<AudioWithGlobalTime> recording_channel;
    std::shared_ptr<RecordingLineInput> recording;
    std::shared_ptr<const ChainBufferAudio> stage;
};

TEST(ChainBufferAudioTest, StampsCopiesIntoTheRecordingLineAndPassesOn) {
    StageFixture f(true);
    auto out = f.stage->on_item(ramp(500, MONO_1K)).value();
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(out->end, 500ms);
    EXPECT_EQ(out->global_end, 500ms);
    // on_item() runs on this thread and has already sent the copy when it returns, so there is no
    // need to wait for it.
    auto copy = f.recording_channel.receiver.try_recv().value();
    EXPECT_EQ(copy.sample.samples(), out->sample.samples());
    EXPECT_EQ(copy.end, 500ms);
}

TEST(ChainBufferAudioTest, OnlyAMicrophoneChunkWithPreprocessingOnIsEchoCancelled) {
    // A canceller that halves the near end once the far end plays.
    const auto halving = [](const EchoCancellerFormats&) -> Result<std::unique_ptr<EchoCanceller>> {
        // Halving makes the canceller's work visible as an exact value: 0.2 becomes 0.1, with no
        // rounding.
        struct Halving final : EchoCanceller {
            Result<void> set_delay_ms(std::int32_t) override { return {}; }
            Result<void> handle_render_frame(std::span<const float>) override { return {}; }
            Result<bool> process_capture_frame(std::span<const float> in,
                                               std::span<float> out) override {
                for (std::size_t i = 0; i < in.size(); ++i) {
                    out[i] = in[i] * 0.5f;
                }
                return true;
            }
            Result<std::optional<Aec3Metrics>> metrics() override { return std::nullopt; }
        };
        return std::unique_ptr<EchoCanceller>(std::make_unique<Halving>());
    };
    rt::FakeClock clock;
    auto aec =
        Aec3Shared::try_new(MONO_1K, MONO_1K, std::nullopt, 0, Aec3Environment{halving, &clock})
            .value();
    // The far end's 2000 samples end at 2 s and so cover 0 to 2 s of its time line, enough for the
    // one-second chunk of each case.
    ASSERT_TRUE(aec.push_render_audio(sample_of(std::vector<float>(2000, 0.5f), MONO_1K), 2s));

    const struct {
        bool microphone;
        bool preprocessing;
        float expected;
    } cases[] = {{true, true, 0.1f}, {true, false, 0.2f}, {false, true, 0.2f}};
    for (const auto& c : cases) {
        StageFixture f(c.microphone, aec);
        // The stage holds the same flag, so setting it after construction still counts for the
        // next item.
        f.preprocessing->store(c.preprocessing);
        // The fake loop adds the 1 s chunk to this total and stamps its end as 2 s, so it lines up
        // with the far end's audio between 1 and 2 s.
        f.inner.total = 1s;  // the next second of the far end's time line
        const AudioWithGlobalTime out =
            f.stage->on_item(sample_of(std::vector<float>(1000, 0.2f), MONO_1K)).value().value();
        EXPECT_EQ(out.sample.samples()[0][999], c.expected) << c.microphone << c.preprocessing;
        // The recording line gets the same (cancelled) audio.
        EXPECT_EQ(f.recording_channel.receiver.try_recv().value().sample.samples()[0][999],
                  c.expected);
    }
}

TEST(ChainBufferAudioTest, TimeOutsAndTheEndSendTheNoAudioCommand) {
    LogCapture logs("debug");
    rt::FakeClock clock;
    StageFixture f(true);
    rt::Channel<AudioSampleUnsized> raw(10);
    auto line = chain_buffer_audio(
        AudioChain<AudioSampleUnsized>(std::move(raw.receiver), 10, clock), f.stage, 50ms);
    for (int i = 1; i <= 2; ++i) {
        // The stage must already be waiting when the clock moves, or the 50 ms would pass before
        // its time-out started and the loop below would spin for ever.
        clock.wait_for_sleepers(1);
        clock.advance(50ms);
        // Waits for this round's command before the next round, so the two time-outs are counted
        // one at a time.
        while (f.inner.no_audio_commands < i) {
            std::this_thread::yield();
        }
    }
    ASSERT_TRUE(raw.sender.send(ramp(10, MONO_1K)));
    auto output = line.take_receiver();
    // The time-outs have not moved the audio total, so the first real chunk of 10 samples ends at
    // 10 ms.
    EXPECT_EQ(output.recv().value().end, 10ms);
    { auto closing = std::move(raw.sender); }
    auto joined = line.stage_handles.at(0).join();
    ASSERT_TRUE(joined);
    EXPECT_TRUE(*joined);
    // Two commands come from the time-outs and one from the end of the input.
    EXPECT_EQ(f.inner.no_audio_commands, 3);
    const auto lost = logs.starting_with("Audio stream lost: ");
    // Three commands were sent but the message is logged once, so the time-outs do not repeat it.
    ASSERT_EQ(lost.size(), 1U);
    EXPECT_EQ(lost[0].message, "Audio stream lost: 3");
}

TEST(ChainBufferAudioTest, AFailedRecordingCopyOrStampEndsTheItem) {
    StageFixture f(true);
    { auto gone = std::move(f.recording_channel.receiver); }
    // With the recording line's receiver destroyed the copy cannot be delivered, and that error
    // ends the item instead of audio passing on unrecorded.
    auto failed = f.stage->on_item(ramp(10, MONO_1K));
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().error().is<rt::ChannelSendError>());

    StageFixture no_rate(true);
    // At a rate of 0 the chunk has no usable duration to add to the total, so it ends in an error.
    EXPECT_FALSE(no_rate.stage->on_item(ramp(10, float_spec(1, 0))));

    // The end function stays quiet when its command cannot be sent.
    LogCapture logs("debug");
    // Makes no_audio() fail as if the command loop had gone away. The end function reports this as
    // an error, without the log message.
    f.inner.gone = true;
    EXPECT_FALSE(f.stage->on_end());
    EXPECT_TRUE(logs.starting_with("Audio stream lost").empty());
}

TEST(AudioSaveChainTest, SendsACopyToEveryWriterAndFailsOnAGoneOne) {
    WriterChannels writers;
    rt::Channel<AudioWithGlobalTimeConverter> first(100);
    rt::Channel<AudioWithGlobalTimeConverter> second(100);
    // The senders are copied, while the receivers stay with the test so that it can look at each
    // writer's block.
    writers.senders.push_back(first.sender);
    writers.senders.push_back(second.sender);
    AudioWithGlobalTimeConverter block(MONO_1K);
    ASSERT_TRUE(block.queue.push_sample(ramp(5, MONO_1K)));

    // The block is not used up: the second call below sends the same five frames again.
    ASSERT_TRUE(audio_save_chain(writers, block));
    EXPECT_EQ(first.receiver.try_recv().value().queue.frames(), 5U);
    EXPECT_EQ(second.receiver.try_recv().value().queue.frames(), 5U);

    { auto gone = std::move(second.receiver); }
    // Writers are served in order, so a closed channel at the second one does not take back what
    // the first received.
    auto failed = audio_save_chain(writers, block);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().error().to_string(), "channel closed");
    EXPECT_EQ(first.receiver.try_recv().value().queue.frames(), 5U);  // the earlier writer got it
}

}  // namespace
}  // namespace razuvod::engine
