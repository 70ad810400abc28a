// The chain's stages: buffering, flushing, time-out markers, reports, pacing and ends.
#include "audio/chain/audio_chain.hpp"

#include <gtest/gtest.h>

#include <atomic>

#include "audio_test_support.hpp"
#include "runtime/clock.hpp"

namespace razuvod::engine {
namespace {

using namespace testing;
using Piece = std::optional<AudioWithGlobalTimeConverter>;
using Duration = std::chrono::nanoseconds;

// At 1000 frames per second, a frame's sample value is its index within the item, so a test can
// tell where a piece was cut.
AudioWithGlobalTime seconds_of_audio(int seconds, Duration end) {
    return AudioWithGlobalTime{ramp(static_cast<std::size_t>(seconds) * 1000, MONO_1K), end, end};
}

Duration held(const Piece& piece) {
    EXPECT_TRUE(piece.has_value());
    // A missing piece has already been recorded as a failure; zero avoids reading through an empty
    // optional.
    return piece ? piece->queue.duration().value() : Duration::zero();
}

// The outer result tells whether the join worked, the inner one how the stage ended. Tests check
// the inner one.
Result<void> join(AudioStageHandle& handle) {
    auto joined = handle.join();
    EXPECT_TRUE(joined.has_value());
    return joined ? std::move(*joined) : Result<void>();
}

// A buffer_duration line on a fake clock with its input sender and output receiver.
struct BufferDurationLine {
    // Members are initialised in the order they are declared, not in the order listed here. make()
    // uses the clock, the channel and the length, so these must be declared before chain, and
    // output after it.
    explicit BufferDurationLine(Duration chunk, bool report = true, std::size_t capacity = 10)
        : length(std::make_shared<SharedDuration>(chunk)),
          chain(make(std::move(channel.receiver), capacity, report)),
          output(chain.take_receiver()) {}

    AudioChain<Piece> make(rt::Receiver<AudioWithGlobalTime> input, std::size_t capacity,
                           bool report) {
        // The time-out is fixed at 1 s, which is why the tests advance the clock by exactly that
        // much.
        return AudioChain<AudioWithGlobalTime>(std::move(input), capacity, clock)
            .buffer_duration(MONO_1K, length, 1s, report);
    }

    // The stage waits on this line's clock: end it before the clock goes.
    ~BufferDurationLine() {
        { auto gone = std::move(output); }
        { auto closing = std::move(channel.sender); }
        // Both channel ends are released first, so a stage waiting on either can finish and the
        // join does not hang. Handles a test has already joined are skipped.
        for (auto& handle : chain.stage_handles) {
            if (handle.valid()) {
                (void)handle.join();
            }
        }
    }
    BufferDurationLine(const BufferDurationLine&) = delete;
    BufferDurationLine& operator=(const BufferDurationLine&) = delete;

    // There are two layers: value() throws when the channel is closed, while an empty Piece is the
    // marker the stage sent.
    Piece next() { return output.recv().value(); }
    Duration report() { return chain.duration_receivers.at(0).recv().value(); }

    // Declared first and so destroyed last, after everything that may refer to it.
    rt::FakeClock clock;
    rt::Channel<AudioWithGlobalTime> channel{10};
    std::shared_ptr<SharedDuration> length;
    AudioChain<Piece> chain;
    rt::Receiver<Piece> output;
};

TEST(BufferDurationTest, EmitsWholeChunksAndFlushesOnTimeOutAndClose) {
    BufferDurationLine line(5s);
    // Twelve seconds at a chunk length of 5 s give two whole pieces and leave 2 s buffered.
    ASSERT_TRUE(line.channel.sender.send(seconds_of_audio(12, 12s)));
    Piece first = line.next();
    EXPECT_EQ(held(first), 5s);
    EXPECT_EQ(first->queue.copy_range(0, 1).value().samples()[0][0], 0.0f);
    EXPECT_EQ(held(line.next()), 5s);
    EXPECT_EQ(line.report(), 2s);

    // Silence for the time-out: everything buffered, then the absent marker.
    line.clock.wait_for_sleepers(1);
    // The stage must already be waiting when the clock moves. Otherwise the second could pass
    // before the time-out starts, and the next receive would block.
    line.clock.advance(1s);
    Piece rest = line.next();
    EXPECT_EQ(held(rest), 2s);
    // Two pieces of 5000 frames are gone, so the rest starts at frame 10000.
    EXPECT_EQ(rest->queue.copy_range(0, 1).value().samples()[0][0], 10000.0f);
    EXPECT_EQ(line.report(), 0s);
    line.clock.wait_for_sleepers(1);
    line.clock.advance(1s);
    // A second silent period finds nothing buffered, so the marker comes instead of audio.
    EXPECT_FALSE(line.next().has_value());
    EXPECT_EQ(line.report(), 0s);

    // Closing with 3 s buffered: one 3 s piece, a last report, success.
    ASSERT_TRUE(line.channel.sender.send(seconds_of_audio(3, 15s)));
    // Receiving this report shows that the item has been taken in before the sender closes. Being
    // under 5 s, it yields no piece yet.
    EXPECT_EQ(line.report(), 3s);
    { auto closing = std::move(line.channel.sender); }
    EXPECT_EQ(held(line.next()), 3s);
    EXPECT_EQ(line.report(), 0s);
    // Here the receive itself fails, meaning the channel is closed: after flushing buffered audio
    // on close, no marker follows.
    EXPECT_FALSE(line.output.recv().has_value());
    EXPECT_TRUE(join(line.chain.stage_handles.at(0)));
}

TEST(BufferDurationTest, ClosingWithNothingBufferedSendsTheMarker) {
    BufferDurationLine line(5s, false);
    EXPECT_TRUE(line.chain.duration_receivers.empty());
    { auto closing = std::move(line.channel.sender); }
    // next() returns normally with an empty Piece, so the marker really was sent before the
    // channel closed.
    EXPECT_FALSE(line.next().has_value());
    EXPECT_TRUE(join(line.chain.stage_handles.at(0)));
}

TEST(BufferDurationTest, ANewLengthTakesEffectWithTheNextItem) {
    BufferDurationLine line(5s);
    ASSERT_TRUE(line.channel.sender.send(seconds_of_audio(3, 3s)));
    // Waiting for the report makes sure the first item was handled under the old length of 5 s.
    EXPECT_EQ(line.report(), 3s);
    line.length->set(2s);
    // The buffer now holds 3 + 1 = 4 s, which the new length cuts into two pieces of 2 s with
    // nothing left.
    ASSERT_TRUE(line.channel.sender.send(seconds_of_audio(1, 4s)));
    EXPECT_EQ(held(line.next()), 2s);
    EXPECT_EQ(held(line.next()), 2s);
    EXPECT_EQ(line.report(), 0s);
}

TEST(BufferDurationTest, StageErrorsEndTheStage) {
    {
        BufferDurationLine line(5s);
        line.chain.duration_receivers.clear();  // nobody listens to the reports any more
        // One second is too short for a piece, so the report is the first thing the stage tries to
        // send.
        ASSERT_TRUE(line.channel.sender.send(seconds_of_audio(1, 1s)));
        auto result = join(line.chain.stage_handles.at(0));
        ASSERT_FALSE(result);
        EXPECT_EQ(root_kind(result.error()), EngineError::Kind::Send);
        EXPECT_EQ(root_engine_error(result.error())->text(), "Send error channel closed");
    }
    {
        BufferDurationLine line(5s);
        // Two channels do not match the line's mono format. The sender stays open, so it is the
        // error that ends the stage.
        ASSERT_TRUE(
            line.channel.sender.send(AudioWithGlobalTime{ramp(10, float_spec(2, 1000)), 1s, 1s}));
        auto result = join(line.chain.stage_handles.at(0));
        ASSERT_FALSE(result);
        EXPECT_EQ(root_kind(result.error()), EngineError::Kind::InvalidAudioFormat);
    }
}

TEST(BufferSleepTest, CoalescesWaitingChunksThenPauses) {
    LogCapture logs("debug");
    rt::FakeClock clock;
    // All six chunks are queued before the chain exists, so its first pass finds them waiting
    // together.
    rt::Channel<AudioSampleUnsized> channel(10);
    for (int i = 0; i < 6; ++i) {
        // The starts continue the count across chunks: the last one runs from 50 to 59, so the
        // final merged sample of 59 also proves the order.
        ASSERT_TRUE(channel.sender.send(ramp(10, MONO_1K, 10.0f * i)));
    }
    auto chain = AudioChain<AudioSampleUnsized>(std::move(channel.receiver), 10, clock)
                     .buffer_sleep(MONO_1K, "audio pipeline 7", 50ms);
    auto output = chain.take_receiver();
    auto merged = output.recv().value();
    ASSERT_EQ(merged.frame_count(), 60U);
    EXPECT_EQ(merged.samples()[0][59], 59.0f);

    // Whatever arrives during the pause leaves together once it is over.
    clock.wait_for_sleepers(1);
    ASSERT_TRUE(channel.sender.send(ramp(10, MONO_1K)));
    ASSERT_TRUE(channel.sender.send(ramp(10, MONO_1K)));
    // Empty, as opposed to closed: the stage is still alive but holds the two chunks back until
    // its pause ends.
    EXPECT_TRUE(output.try_recv().error().is_empty());
    clock.advance(50ms);
    EXPECT_EQ(output.recv().value().frame_count(), 20U);

    { auto closing = std::move(channel.sender); }
    clock.wait_for_sleepers(1);
    // Sending the 20 frames began another pause, which has to run out before the stage notices the
    // closed input and can be joined.
    clock.advance(50ms);
    EXPECT_TRUE(join(chain.stage_handles.at(0)));
    ASSERT_EQ(logs.starting_with("Start buffer sleep: audio pipeline 7").size(), 1U);
    ASSERT_EQ(logs.starting_with("End buffer sleep: audio pipeline 7").size(), 1U);
}

TEST(MapTest, SendsWhatTheFunctionYieldsAndEndsWithTheInput) {
    rt::Channel<int> channel(10);
    auto chain = AudioChain<int>(std::move(channel.receiver), 10)
                     .map([](int x) -> Result<std::optional<int>> {
                         if (x % 2 != 0) {
                             return std::nullopt;  // consumed, nothing sent on
                         }
                         return x * 10;
                     });
    for (int i = 0; i < 5; ++i) {
        // Five items fit the capacity of 10, so sending them all before reading does not block.
        ASSERT_TRUE(channel.sender.send(i));
    }
    { auto closing = std::move(channel.sender); }
    auto output = chain.take_receiver();
    std::vector<int> received;
    // The loop ends only when the stage finishes and its output closes. Of 0 to 4, the even
    // numbers 0, 2 and 4 come through as 0, 20 and 40.
    for (auto item = output.recv(); item; item = output.recv()) {
        received.push_back(*item);
    }
    EXPECT_EQ(received, (std::vector<int>{0, 20, 40}));
    EXPECT_TRUE(join(chain.stage_handles.at(0)));
}

TEST(MapTest, EndsWhenTheNextStageIsGoneEvenWithoutInput) {
    rt::Channel<int> channel(10);
    auto chain = AudioChain<int>(std::move(channel.receiver), 10)
                     .map([](int x) -> Result<std::optional<int>> { return x; });
    // The input sender stays open and unused, so only the loss of the receiver can end the stage.
    chain.receiver.reset();
    EXPECT_TRUE(join(chain.stage_handles.at(0)));
}

TEST(MapTest, AFunctionErrorEndsTheStageWithIt) {
    rt::Channel<int> channel(10);
    auto chain =
        AudioChain<int>(std::move(channel.receiver), 10).map([](int) -> Result<std::optional<int>> {
            return fail(EngineError::invalid_parameter("bad item"));
        });
    ASSERT_TRUE(channel.sender.send(1));
    // The input is still open here, so the join returns only because the function's error stopped
    // the stage.
    auto result = join(chain.stage_handles.at(0));
    ASSERT_FALSE(result);
    EXPECT_EQ(root_kind(result.error()), EngineError::Kind::InvalidParameter);
    EXPECT_GE(result.error().callers().size(), 2U);  // the function's and the stage's
}

TEST(MapWithTimeoutTest, CallsTheTimeOutOncePerSilenceAndTheEndOnce) {
    rt::FakeClock clock;
    rt::Channel<int> channel(10);
    // A channel lets the test wait for the callbacks, which run in the stage, instead of polling a
    // counter.
    rt::Channel<char> calls(100);  // 't' per time-out, 'e' for the end
    auto chain = AudioChain<int>(std::move(channel.receiver), 10, clock)
                     .map_with_timeout(
                         50ms, [](int x) -> Result<std::optional<int>> { return x + 1; },
                         [tx = calls.sender]() mutable -> Result<void> {
                             (void)tx.send('t');
                             // Returning an error on purpose: three time-outs in a row can only be
                             // seen if the stage carries on after the first.
                             return fail(EngineError::invalid_parameter("dropped"));
                         },
                         [tx = calls.sender]() mutable -> Result<void> {
                             (void)tx.send('e');
                             return {};
                         });
    for (int i = 0; i < 3; ++i) {
        // Waiting for the stage to sleep again before each advance makes 50 ms count as exactly
        // one time-out.
        clock.wait_for_sleepers(1);
        clock.advance(50ms);
        EXPECT_EQ(calls.receiver.recv().value(), 't');
    }
    ASSERT_TRUE(channel.sender.send(41));
    auto output = chain.take_receiver();
    EXPECT_EQ(output.recv().value(), 42);
    { auto closing = std::move(channel.sender); }
    EXPECT_TRUE(join(chain.stage_handles.at(0)));  // time-out errors are dropped
    // The join comes first, so the callbacks are finished. Finding one 'e' and then an empty
    // channel rules out a further time-out and a second end call.
    EXPECT_EQ(calls.receiver.recv().value(), 'e');
    EXPECT_TRUE(calls.receiver.try_recv().error().is_empty());
}

TEST(AcceptTest, ConsumesEveryItemAndReturnsAllHandlesInOrder) {
    rt::Channel<int> channel(10);
    // Filled by the accepting stage without a lock, so it may be read only after that stage is
    // joined.
    std::vector<int> consumed;
    auto end = AudioChain<int>(std::move(channel.receiver), 10)
                   .map([](int x) -> Result<std::optional<int>> { return x; })
                   .accept([&consumed](int x) -> Result<void> {
                       consumed.push_back(x);
                       if (x == 3) {
                           return fail(EngineError::invalid_parameter("writer failed"));
                       }
                       return {};
                   });
    // The handles follow the order of the chain: index 0 is the map stage, index 1 the accepting
    // one.
    ASSERT_EQ(end.stage_handles.size(), 2U);
    for (int i = 1; i <= 3; ++i) {
        ASSERT_TRUE(channel.sender.send(i));
    }
    // The last stage is joined while the input is still open, since its error on item 3 ends it.
    auto last = join(end.stage_handles[1]);
    ASSERT_FALSE(last);
    EXPECT_EQ(root_kind(last.error()), EngineError::Kind::InvalidParameter);
    // Item 3 is included because the function stores it before failing.
    EXPECT_EQ(consumed, (std::vector<int>{1, 2, 3}));
    { auto closing = std::move(channel.sender); }
    // The earlier stage still ends successfully; the failure stays with the stage that raised it.
    EXPECT_TRUE(join(end.stage_handles[0]));
}

}  // namespace
}  // namespace razuvod::engine
