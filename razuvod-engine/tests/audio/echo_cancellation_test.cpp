// The echo canceller's framing, alignment, fall-backs and diagnostics, on a fake canceller that
// records what the worker hands it; and the real canceller on a synthetic echo.
#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <random>

#include "audio/preprocess/echo_cancellation/aec3_frames.hpp"
#include "audio/preprocess/echo_cancellation/aec3_render_feeder.hpp"
#include "audio/preprocess/echo_cancellation/aec3_shared.hpp"
#include "audio_test_support.hpp"
#include "runtime/clock.hpp"
#include "runtime/spawn.hpp"

namespace razuvod::engine {
namespace {

using namespace testing;
using Duration = std::chrono::nanoseconds;

// 1000 Hz mono on both sides: a 10 ms frame is 10 samples.
const AudioSpec MONO_1K = float_spec(1, 1000);
constexpr std::size_t FRAME = 10;

// What the fake canceller saw, and how it behaves. Shared with the worker thread.
struct FakeBehaviour {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<float> render_frames;  // first sample of each far-end frame fed
    std::size_t builds = 0;
    float capture_gain = 0.5f;           // "cancelling" scales the near end
    std::size_t fail_build_number = 0;   // this build fails (0: none)
    std::size_t block_build_number = 0;  // this build waits for release (0: none)
    bool block_render = false;           // far-end frames wait for release
    bool blocked = false;
    bool released = false;

    void block_here(std::unique_lock<std::mutex>& lock) {
        blocked = true;
        changed.notify_all();
        changed.wait(lock, [this] { return released; });
    }
    void wait_until_blocked() {
        std::unique_lock lock(mutex);
        changed.wait(lock, [this] { return blocked; });
    }
    void release() {
        std::lock_guard lock(mutex);
        released = true;
        changed.notify_all();
    }
    template <class F>
    void configure(F change) {
        std::lock_guard lock(mutex);
        change(*this);
    }
    std::vector<float> fed() {
        std::lock_guard lock(mutex);
        return render_frames;
    }
};

class FakeCanceller final : public EchoCanceller {
  public:
    explicit FakeCanceller(std::shared_ptr<FakeBehaviour> behaviour)
        : behaviour_(std::move(behaviour)) {}

    Result<void> set_delay_ms(std::int32_t) override { return {}; }

    Result<void> handle_render_frame(std::span<const float> frame) override {
        std::unique_lock lock(behaviour_->mutex);
        behaviour_->render_frames.push_back(frame[0]);
        if (behaviour_->block_render) {
            behaviour_->block_here(lock);
        }
        return {};
    }

    Result<bool> process_capture_frame(std::span<const float> frame,
                                       std::span<float> out) override {
        std::lock_guard lock(behaviour_->mutex);
        for (std::size_t i = 0; i < frame.size(); ++i) {
            out[i] = frame[i] * behaviour_->capture_gain;
        }
        return true;
    }

    Result<std::optional<Aec3Metrics>> metrics() override { return std::optional<Aec3Metrics>(); }

  private:
    std::shared_ptr<FakeBehaviour> behaviour_;
};

EchoCancellerFactory fake_factory(std::shared_ptr<FakeBehaviour> behaviour) {
    return [behaviour](const EchoCancellerFormats&) -> Result<std::unique_ptr<EchoCanceller>> {
        std::unique_lock lock(behaviour->mutex);
        const std::size_t number = ++behaviour->builds;
        if (number == behaviour->block_build_number) {
            behaviour->block_here(lock);
        }
        if (number == behaviour->fail_build_number) {
            return fail(EngineError::invalid_parameter("no canceller"));
        }
        return std::unique_ptr<EchoCanceller>(std::make_unique<FakeCanceller>(behaviour));
    };
}

struct EchoFixture {
    EchoFixture() : shared(make()) {}

    Aec3Shared make() {
        return Aec3Shared::try_new(MONO_1K, MONO_1K, std::nullopt, 0,
                                   Aec3Environment{fake_factory(behaviour), &clock})
            .value();
    }

    // `frames` far-end frames of `value` ending at `end`.
    void render(std::size_t frames, float value, Duration end) {
        ASSERT_TRUE(shared.push_render_audio(
            sample_of(std::vector<float>(frames * FRAME, value), MONO_1K), end));
    }

    // A near-end chunk of `samples` samples of 0.2 ending at `end`, after processing.
    std::vector<float> capture(std::size_t samples, Duration end) {
        auto chunk = sample_of(std::vector<float>(samples, 0.2f), MONO_1K);
        EXPECT_TRUE(shared.process_capture_audio_in_place(chunk, end));
        return chunk.samples()[0];
    }

    rt::FakeClock clock;
    std::shared_ptr<FakeBehaviour> behaviour = std::make_shared<FakeBehaviour>();
    Aec3Shared shared;
};

std::size_t processed_frames(const std::vector<float>& out) {
    std::size_t processed = 0;
    for (std::size_t i = 0; i < out.size(); i += FRAME) {
        processed += out[i] == 0.2f * 0.5f ? 1 : 0;
    }
    return processed;
}

TEST(Aec3FramesTest, IndicesStartTimesLevelsAndInterleaving) {
    EXPECT_EQ(frame_index(0ns), 0);
    EXPECT_EQ(frame_index(4999999ns), 0);
    EXPECT_EQ(frame_index(5ms), 1);  // halves round up
    EXPECT_EQ(frame_index(1s), 100);
    EXPECT_EQ(chunk_start_time(960, 2, 48000, 1s), 990ms);
    EXPECT_EQ(chunk_start_time(960, 2, 48000, 5ms), 0ns);
    EXPECT_NEAR(level_dbfs(std::vector<float>(10, 0.1f)), -20.0f, 1e-4f);
    EXPECT_NEAR(level_dbfs({}), -240.0f, 1e-3f);

    std::vector<float> out{9.0f};
    to_interleaved(AudioSampleUnsized::create({{1, 2}, {3, 4}}, float_spec(2, 1000)).value(), out);
    EXPECT_EQ(out, (std::vector<float>{1, 3, 2, 4}));
}

TEST(Aec3SharedTest, AFarEndThatNeverPlaysLeavesTheNearEndUnchanged) {
    EchoFixture f;
    f.render(100, 0.01f, 1s);  // −40 dBFS: silence
    const auto out = f.capture(100 * FRAME, 1s);
    EXPECT_EQ(processed_frames(out), 0U);
    EXPECT_TRUE(f.behaviour->fed().empty());
}

TEST(Aec3SharedTest, TheFarEndBecomesActiveAtThe37thFrameOfMinus20Dbfs) {
    EchoFixture f;
    f.render(100, 0.1f, 1s);
    const auto out = f.capture(100 * FRAME, 1s);
    for (std::size_t k = 0; k < 100; ++k) {
        const float expected = k < 36 ? 0.2f : 0.1f;  // frame 36 is the 37th fed
        ASSERT_EQ(out[k * FRAME], expected) << "frame " << k;
    }
    EXPECT_EQ(f.behaviour->fed().size(), 100U);
}

TEST(Aec3SharedTest, WholeFramesOnlyAndNeverTheSameFrameTwice) {
    EchoFixture f;
    f.render(100, 0.5f, 1s);
    ASSERT_EQ(processed_frames(f.capture(60 * FRAME, 600ms)), 60U - 26U);  // active from the 27th

    // Shorter than a frame: untouched, nothing sent.
    EXPECT_EQ(f.capture(FRAME - 1, 605ms), std::vector<float>(FRAME - 1, 0.2f));
    // 2.5 frames: two processed, the half frame untouched.
    const auto partial = f.capture(25, 625ms);
    EXPECT_EQ(partial[0], 0.1f);
    EXPECT_EQ(partial[19], 0.1f);
    EXPECT_EQ(partial[20], 0.2f);
    // The same instants again: at or before the last frame, so unprocessed.
    EXPECT_EQ(processed_frames(f.capture(25, 625ms)), 0U);
}

TEST(Aec3SharedTest, NearEndProtectionKeepsFramesTheCancellerWouldGut) {
    const struct {
        float gain;
        float level;
        bool processed;
    } cases[] = {
        {0.5f, 0.2f, true},    // −6 dB: fine
        {0.1f, 0.2f, false},   // −20 dB on a frame with signal: kept as it was
        {0.1f, 0.001f, true},  // −60 dBFS input has no signal to protect
    };
    for (const auto& c : cases) {
        EchoFixture f;
        f.behaviour->configure([&c](FakeBehaviour& b) { b.capture_gain = c.gain; });
        f.render(100, 0.5f, 1s);
        auto chunk = sample_of(std::vector<float>(FRAME, c.level), MONO_1K);
        ASSERT_TRUE(f.shared.process_capture_audio_in_place(chunk, 1s));
        EXPECT_EQ(chunk.samples()[0][0], c.processed ? c.level * c.gain : c.level) << c.gain;
    }
}

TEST(Aec3SharedTest, FarEndChunksAreFiledByTimeWithSilenceInTheGaps) {
    LogCapture logs("warn");
    EchoFixture f;
    ASSERT_TRUE(f.shared.push_render_audio(sample_of(std::vector<float>(25, 1.0f), MONO_1K), 25ms));
    f.render(1, 2.0f, 100ms);  // starts at frame 9: a jump from the cursor at 2
    f.render(1, 3.0f, 60ms);   // starts behind the cursor: continues the stream at 10
    f.capture(FRAME, 110ms);   // frame 10
    EXPECT_EQ(f.behaviour->fed(), (std::vector<float>{1, 1, 0, 0, 0, 0, 0, 0, 0, 2, 3}));
    const auto jumps = logs.starting_with("AEC3 render time jumped forward");
    ASSERT_EQ(jumps.size(), 1U);
    EXPECT_EQ(jumps[0].message, "AEC3 render time jumped forward: idx_cursor=2, idx_time=9");
}

TEST(Aec3SharedTest, AChunkOfAnotherFormatIsIgnoredWithAWarning) {
    LogCapture logs("warn");
    EchoFixture f;
    auto stereo = sample_of(std::vector<float>(100, 0.5f), float_spec(2, 1000));
    EXPECT_TRUE(f.shared.push_render_audio(stereo, 1s));
    EXPECT_TRUE(f.shared.process_capture_audio_in_place(stereo, 1s));
    EXPECT_EQ(stereo.samples()[0][0], 0.5f);
    const auto entries = logs.entries();
    ASSERT_EQ(entries.size(), 2U);
    EXPECT_EQ(entries[0].message,
              "AEC3 render spec mismatch. expected=1 channels, 1000 Hz, 32 bits per sample, F32, "
              "got=2 channels, 1000 Hz, 32 bits per sample, F32");
    EXPECT_TRUE(entries[1].message.starts_with("AEC3 capture spec mismatch."));
    EXPECT_EQ(processed_frames(f.capture(FRAME, 1s)), 0U);  // no time base from that chunk
}

TEST(Aec3SharedTest, PendingFarEndFramesKeepOnlyTheNewestTwoSeconds) {
    LogCapture logs("warn");
    EchoFixture f;
    std::vector<float> far(300 * FRAME);
    for (std::size_t i = 0; i < far.size(); ++i) {
        far[i] = 1.0f + static_cast<float>(i / FRAME);  // each frame carries its index + 1
    }
    ASSERT_TRUE(f.shared.push_render_audio(sample_of(far, MONO_1K), 3s));
    f.capture(FRAME, 3s);  // frame 299
    const auto fed = f.behaviour->fed();
    ASSERT_EQ(fed.size(), 300U);
    EXPECT_EQ(fed[99], 0.0f);     // dropped: fed as silence
    EXPECT_EQ(fed[100], 101.0f);  // the oldest kept
    EXPECT_EQ(fed[299], 300.0f);
    EXPECT_EQ(logs.starting_with("AEC3 pending render frames exceed 2000 ms").size(), 1U);
}

TEST(Aec3SharedTest, ASlowWorkerIsBypassedAfter80Milliseconds) {
    LogCapture logs("warn");
    EchoFixture f;
    f.render(1, 0.5f, 10ms);  // sets the time base
    f.behaviour->configure([](FakeBehaviour& b) { b.block_render = true; });
    auto task = rt::spawn("capture", [&f] {
        auto chunk = sample_of(std::vector<float>(FRAME, 0.2f), MONO_1K);
        auto result = f.shared.process_capture_audio_in_place(chunk, 10ms);
        return std::make_pair(std::move(result), std::move(chunk));
    });
    f.behaviour->wait_until_blocked();
    f.clock.wait_for_sleepers(1);  // the caller waits for the reply
    f.clock.advance(80ms);
    auto [result, chunk] = task.join().value();
    f.behaviour->release();
    EXPECT_TRUE(result);
    EXPECT_EQ(chunk.samples()[0], std::vector<float>(FRAME, 0.2f));
    const auto warnings = logs.starting_with("AEC3 capture processing timed out");
    ASSERT_EQ(warnings.size(), 1U);
    EXPECT_EQ(warnings[0].message,
              "AEC3 capture processing timed out on 1 frame(s); bypassed timed-out frames");
}

TEST(Aec3SharedTest, ResetRebuildsAndForgetsTheTimeBase) {
    EchoFixture f;
    f.render(100, 0.5f, 1s);
    ASSERT_GT(processed_frames(f.capture(FRAME, 1s)), 0U);
    ASSERT_TRUE(f.shared.reset());
    EXPECT_EQ(f.behaviour->builds, 3U);  // the proof, the worker's, the reset's
    EXPECT_EQ(processed_frames(f.capture(FRAME, 2s)), 0U);

    f.behaviour->configure([](FakeBehaviour& b) { b.fail_build_number = 4; });
    auto failed = f.shared.reset();
    ASSERT_FALSE(failed);
    ASSERT_TRUE(failed.error().contexts());
    EXPECT_EQ(failed.error().contexts()->back(), "AEC3 reset failed");
}

TEST(Aec3SharedTest, AResetTheWorkerCannotAnswerIn200MillisecondsTimesOut) {
    EchoFixture f;
    f.behaviour->configure([](FakeBehaviour& b) { b.block_build_number = 3; });
    auto task = rt::spawn("reset", [&f] { return f.shared.reset(); });
    f.behaviour->wait_until_blocked();
    f.clock.wait_for_sleepers(1);
    f.clock.advance(200ms);
    auto result = task.join().value();
    f.behaviour->release();
    ASSERT_FALSE(result);
    EXPECT_EQ(root_kind(result.error()), EngineError::Kind::Receive);
    EXPECT_EQ(root_engine_error(result.error())->text(), "AEC3 reset timed out after 200ms");
}

TEST(Aec3SharedTest, AWorkerWithoutCancellerFailsEverySend) {
    LogCapture logs("warn");
    rt::FakeClock clock;
    auto behaviour = std::make_shared<FakeBehaviour>();
    behaviour->fail_build_number = 2;  // the proof passes, the worker's build fails
    auto shared = Aec3Shared::try_new(MONO_1K, MONO_1K, std::nullopt, 0,
                                      Aec3Environment{fake_factory(behaviour), &clock})
                      .value();
    const auto chunk = sample_of(std::vector<float>(FRAME, 0.5f), MONO_1K);
    Result<void> pushed;
    while ((pushed = shared.push_render_audio(chunk, 1s))) {
        std::this_thread::yield();  // until the worker has ended
    }
    EXPECT_EQ(root_engine_error(pushed.error())->text(), "AEC3 render send failed: channel closed");
    auto near = chunk;
    auto captured = shared.process_capture_audio_in_place(near, 1s);
    ASSERT_FALSE(captured);
    EXPECT_EQ(root_engine_error(captured.error())->text(),
              "AEC3 capture send failed: channel closed");
    auto reset = shared.reset();
    ASSERT_FALSE(reset);
    EXPECT_EQ(root_engine_error(reset.error())->text(), "AEC3 reset send failed: channel closed");
    EXPECT_EQ(logs.starting_with("AEC3 worker failed to build pipeline: ").size(), 1U);
}

TEST(Aec3SharedTest, BuildProblemsReachTheCaller) {
    auto behaviour = std::make_shared<FakeBehaviour>();
    behaviour->fail_build_number = 1;
    auto failed = Aec3Shared::try_new(MONO_1K, MONO_1K, std::nullopt, 0,
                                      Aec3Environment{fake_factory(behaviour), &rt::real_clock()});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().contexts()->back(), "AEC3 build failed");

    const AudioSpec mono_16k = float_spec(1, 16000);
    auto bad_delay = Aec3Shared::try_new(mono_16k, mono_16k, 1000, 0);
    ASSERT_FALSE(bad_delay);
    EXPECT_EQ(bad_delay.error().contexts()->back(), "AEC3 delay configuration failed");
}

TEST(Aec3RenderFeederTest, FeedsTheFarEndOnlyWhileEnabledAndPassesChunksOn) {
    EchoFixture f;
    auto enabled = std::make_shared<std::atomic<bool>>(false);
    rt::Channel<AudioWithGlobalTime> input(10);
    auto chain = Aec3RenderFeeder(f.shared, enabled)
                     .chain(AudioChain<AudioWithGlobalTime>(std::move(input.receiver), 10));
    auto output = chain.take_receiver();
    const auto loud = sample_of(std::vector<float>(100 * FRAME, 0.5f), MONO_1K);

    ASSERT_TRUE(input.sender.send(AudioWithGlobalTime{loud, 1s, 1s}));
    EXPECT_EQ(output.recv().value().sample.samples(), loud.samples());
    EXPECT_EQ(processed_frames(f.capture(FRAME, 1s)), 0U);

    enabled->store(true);
    ASSERT_TRUE(input.sender.send(AudioWithGlobalTime{loud, 2s, 2s}));
    EXPECT_EQ(output.recv().value().sample.samples(), loud.samples());
    EXPECT_EQ(processed_frames(f.capture(FRAME, 2s)), 1U);

    // The stage holds a handle of the canceller: end it before the fixture's clock goes.
    { auto closing = std::move(input.sender); }
    EXPECT_TRUE(chain.stage_handles.at(0).join().value());
}

// The real canceller, measured: the energy of the near-end frames it is handed and of what it
// makes of them while `measuring` is on.
struct CancellerMeasure {
    std::atomic<bool> measuring{false};
    std::mutex mutex;
    double in_energy = 0.0;
    double out_energy = 0.0;
};

class MeasuredCanceller final : public EchoCanceller {
  public:
    MeasuredCanceller(std::unique_ptr<EchoCanceller> inner, std::shared_ptr<CancellerMeasure> m)
        : inner_(std::move(inner)), measure_(std::move(m)) {}

    Result<void> set_delay_ms(std::int32_t delay) override { return inner_->set_delay_ms(delay); }
    Result<void> handle_render_frame(std::span<const float> frame) override {
        return inner_->handle_render_frame(frame);
    }
    Result<bool> process_capture_frame(std::span<const float> frame,
                                       std::span<float> out) override {
        auto produced = inner_->process_capture_frame(frame, out);
        if (produced && *produced && measure_->measuring) {
            std::lock_guard lock(measure_->mutex);
            for (std::size_t i = 0; i < frame.size(); ++i) {
                measure_->in_energy += static_cast<double>(frame[i]) * frame[i];
                measure_->out_energy += static_cast<double>(out[i]) * out[i];
            }
        }
        return produced;
    }
    Result<std::optional<Aec3Metrics>> metrics() override { return inner_->metrics(); }

  private:
    std::unique_ptr<EchoCanceller> inner_;
    std::shared_ptr<CancellerMeasure> measure_;
};

double db_ratio(double numerator, double denominator) {
    return 10.0 * std::log10(numerator / std::max(denominator, 1e-20));
}

TEST(Aec3EchoRemovalTest, RemovesASyntheticEcho) {
    // Far end: noise at about −20 dBFS. Near end: the far end 30 ms later at half level. Both
    // sides reach the canceller in 50 ms chunks stamped on one time line, through the worker's
    // framing and alignment.
    constexpr std::uint32_t rate = 16000;
    const AudioSpec mono_16k = float_spec(1, rate);
    auto measure = std::make_shared<CancellerMeasure>();
    const EchoCancellerFactory measured =
        [measure](const EchoCancellerFormats& formats) -> Result<std::unique_ptr<EchoCanceller>> {
        auto real = RZ_TRY(create_webrtc_echo_canceller(formats));
        return std::unique_ptr<EchoCanceller>(
            std::make_unique<MeasuredCanceller>(std::move(real), measure));
    };
    rt::FakeClock clock;  // no time-outs: every frame is answered
    auto shared = Aec3Shared::try_new(mono_16k, mono_16k, std::nullopt, 100,
                                      Aec3Environment{measured, &clock})
                      .value();

    std::mt19937 rng(7);
    std::normal_distribution<float> far_noise(0.0f, 0.1f);
    const std::size_t chunk = rate / 20;
    std::deque<float> echo_line(rate * 30 / 1000, 0.0f);
    double near_energy = 0.0;
    double output_energy = 0.0;
    const std::size_t chunks = 200;  // 10 s; the last 2 s are measured
    for (std::size_t c = 0; c < chunks; ++c) {
        std::vector<float> far(chunk);
        std::vector<float> near(chunk);
        for (std::size_t i = 0; i < chunk; ++i) {
            far[i] = far_noise(rng);
            echo_line.push_back(far[i]);
            near[i] = 0.5f * echo_line.front();
            echo_line.pop_front();
        }
        measure->measuring = c >= chunks - 40;
        const Duration end = 50ms * static_cast<int>(c + 1);
        ASSERT_TRUE(shared.push_render_audio(sample_of(far, mono_16k), end));
        auto captured = sample_of(near, mono_16k);
        ASSERT_TRUE(shared.process_capture_audio_in_place(captured, end));
        if (measure->measuring) {
            for (std::size_t i = 0; i < chunk; ++i) {
                const float out = captured.samples()[0][i];
                ASSERT_TRUE(std::isfinite(out));
                near_energy += static_cast<double>(near[i]) * near[i];
                output_energy += static_cast<double>(out) * out;
            }
        }
    }

    // Echo return loss enhancement of the canceller on the aligned streams.
    double erle_db = 0.0;
    {
        std::lock_guard lock(measure->mutex);
        erle_db = db_ratio(measure->in_energy, measure->out_energy);
    }
    // What leaves the pipeline: near-end protection hands back every frame the canceller would
    // lower by more than 18 dB, which an echo without near-end sound always is.
    const double pipeline_db = db_ratio(near_energy, output_energy);
    ::testing::Test::RecordProperty("erle_db", std::to_string(erle_db));
    ::testing::Test::RecordProperty("pipeline_reduction_db", std::to_string(pipeline_db));
    std::printf(
        "echo return loss enhancement over the last 2 s: %.1f dB (pipeline output: %.1f dB)\n",
        erle_db, pipeline_db);
    EXPECT_GT(erle_db, 10.0);
    EXPECT_LT(pipeline_db, erle_db);
}

}  // namespace
}  // namespace razuvod::engine
