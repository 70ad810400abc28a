// The echo canceller's framing, alignment, fall-backs and diagnostics, on a fake canceller that
// records what the worker hands it; and the real canceller on a synthetic echo.
#include <gtest/gtest.h>

#include <condition_variable>
#include <numeric>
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

// MONO_1K on both sides: a 10 ms frame is 10 samples.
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
    // The canceller's near-end protection figure.
    std::optional<float> max_drop_db = DEFAULT_NEAR_END_MAX_DROP_DB;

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

    std::optional<float> near_end_max_drop_db() const override {
        std::lock_guard lock(behaviour_->mutex);
        return behaviour_->max_drop_db;
    }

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
        std::optional<float> max_drop_db;  // the canceller's figure
        float gain;
        float level;
        bool processed;
    } cases[] = {
        {18.0f, 0.5f, 0.2f, true},          // −6 dB: fine
        {18.0f, 0.1f, 0.2f, false},         // −20 dB on a frame with signal: kept as it was
        {18.0f, 0.1f, 0.001f, true},        // −60 dBFS input has no signal to protect
        {30.0f, 0.1f, 0.2f, true},          // within this canceller's figure
        {30.0f, 0.01f, 0.2f, false},        // −40 dB: beyond it
        {std::nullopt, 0.01f, 0.2f, true},  // a canceller without protection
    };
    for (const auto& c : cases) {
        EchoFixture f;
        f.behaviour->configure([&c](FakeBehaviour& b) {
            b.capture_gain = c.gain;
            b.max_drop_db = c.max_drop_db;
        });
        f.render(100, 0.5f, 1s);
        auto chunk = sample_of(std::vector<float>(FRAME, c.level), MONO_1K);
        ASSERT_TRUE(f.shared.process_capture_audio_in_place(chunk, 1s));
        EXPECT_EQ(chunk.samples()[0][0], c.processed ? c.level * c.gain : c.level)
            << c.max_drop_db.value_or(0.0f) << " dB, gain " << c.gain;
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

// A synthetic room for the real canceller: the far end (noise at about −20 dBFS), its echo at
// the microphone (30 ms later through a short decaying path), and a voice-like near-end talker
// (a gliding 140 Hz harmonic tone under a syllable-rate envelope) at the echo's level.
struct EchoScene {
    std::vector<float> far;
    std::vector<float> echo;
    std::vector<float> talker;
};

EchoScene make_echo_scene(std::uint32_t rate, std::size_t length) {
    EchoScene scene{std::vector<float>(length), std::vector<float>(length, 0.0f),
                    std::vector<float>(length)};
    std::mt19937 rng(7);
    std::normal_distribution<float> noise(0.0f, 0.1f);
    for (float& x : scene.far) {
        x = noise(rng);
    }
    const std::size_t delay = rate * 30 / 1000;
    const std::pair<std::size_t, float> path[] = {
        {0, 0.5f}, {rate * 2 / 1000, 0.2f}, {rate * 5 / 1000, -0.12f}, {rate * 11 / 1000, 0.06f}};
    for (std::size_t i = 0; i < length; ++i) {
        for (const auto& [lag, gain] : path) {
            if (i >= delay + lag) {
                scene.echo[i] += gain * scene.far[i - delay - lag];
            }
        }
    }
    double phase = 0.0;
    for (std::size_t i = 0; i < length; ++i) {
        const double t = static_cast<double>(i) / rate;
        phase += 2.0 * std::numbers::pi *
                 (140.0 + 10.0 * std::sin(2.0 * std::numbers::pi * 5.0 * t)) / rate;
        double voice = 0.0;
        for (int h = 1; h <= 12; ++h) {
            voice += std::sin(h * phase) / h;
        }
        scene.talker[i] =
            static_cast<float>(voice * (0.6 + 0.4 * std::sin(2.0 * std::numbers::pi * 3.0 * t)));
    }
    const auto energy = [](const std::vector<float>& x) {
        return std::accumulate(x.begin(), x.end(), 0.0, [](double sum, float v) {
            return sum + static_cast<double>(v) * v;
        });
    };
    const auto level = static_cast<float>(std::sqrt(energy(scene.echo) / energy(scene.talker)));
    for (float& x : scene.talker) {
        x *= level;
    }
    return scene;
}

double db_ratio(double numerator, double denominator) {
    return 10.0 * std::log10(numerator / std::max(denominator, 1e-20));
}

TEST(Aec3EchoRemovalTest, RemovesAnEchoButNotTheNearEndTalker) {
    // 10 s through the whole worker, both sides in 50 ms chunks stamped on one time line: echo
    // alone for 6 s (the last 2 s measured, once the canceller has converged), then the talker
    // over the echo for 4 s.
    for (const std::uint32_t rate : {16000U, 48000U}) {
        SCOPED_TRACE(rate);
        const AudioSpec mono = float_spec(1, rate);
        rt::FakeClock clock;  // no time-outs: every frame is answered
        auto shared = Aec3Shared::try_new(mono, mono, std::nullopt, 100,
                                          Aec3Environment{create_webrtc_echo_canceller, &clock})
                          .value();
        const std::size_t chunk = rate / 20;
        const std::size_t chunks = 200;
        const EchoScene scene = make_echo_scene(rate, chunk * chunks);
        double echo_in = 0.0;
        double echo_out = 0.0;
        double talker_in = 0.0;
        double talker_out = 0.0;
        for (std::size_t c = 0; c < chunks; ++c) {
            const std::size_t first = c * chunk;
            const bool talking = c >= 120;
            std::vector<float> near(chunk);
            for (std::size_t i = 0; i < chunk; ++i) {
                near[i] = scene.echo[first + i] + (talking ? scene.talker[first + i] : 0.0f);
            }
            const Duration end = 50ms * static_cast<int>(c + 1);
            const std::vector<float> far(scene.far.begin() + first,
                                         scene.far.begin() + first + chunk);
            ASSERT_TRUE(shared.push_render_audio(sample_of(far, mono), end));
            auto captured = sample_of(near, mono);
            ASSERT_TRUE(shared.process_capture_audio_in_place(captured, end));
            for (std::size_t i = 0; i < chunk; ++i) {
                const double out = captured.samples()[0][i];
                ASSERT_TRUE(std::isfinite(out));
                if (talking) {
                    talker_in +=
                        static_cast<double>(scene.talker[first + i]) * scene.talker[first + i];
                    talker_out += out * out;
                } else if (c >= 80) {
                    echo_in += static_cast<double>(near[i]) * near[i];
                    echo_out += out * out;
                }
            }
        }
        const double erle_db = db_ratio(echo_in, echo_out);
        // What is left of the talker: the output's level against the talker's alone (the output
        // also holds what is left of the echo).
        const double talker_db = db_ratio(talker_out, talker_in);
        std::printf("%u Hz: echo return loss enhancement %.1f dB, talker kept at %.1f dB\n", rate,
                    erle_db, talker_db);
        EXPECT_GT(erle_db, 10.0);
        // The canceller's suppressor lowers a talker over echo by about 5 to 10 dB here; it must
        // not take it out like the echo.
        EXPECT_GT(talker_db, -15.0);
    }
}

}  // namespace
}  // namespace razuvod::engine
