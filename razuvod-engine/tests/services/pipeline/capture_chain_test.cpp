// The live capture chain as start_capture builds it: a microphone and the sound output on fake
// devices, sharing the real echo canceller, on one fake clock. The far end's echo is measured in
// the microphone's recording, and what the noise gate leaves in what reaches the segmenter.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <memory>
#include <numbers>
#include <numeric>
#include <random>
#include <span>
#include <vector>

#include "audio/decoder/audio_file_decoder.hpp"
#include "audio/preprocess/echo_cancellation/aec3_shared.hpp"
#include "fake_stream_device.hpp"
#include "pyannote/annotation.hpp"
#include "pyannote/speaker_diarization.hpp"
#include "runtime/clock.hpp"
#include "runtime/select.hpp"
#include "services/pipeline/audio_pipeline.hpp"
#include "testing/temp_dir.hpp"

namespace razuvod::engine {
namespace {

using namespace std::chrono_literals;
using testing::fake_device;
using testing::FakeStreamState;
using testing::MONO_16K;

constexpr std::uint32_t RATE = 16000;
constexpr std::size_t CHUNK = RATE / 20;  // 50 ms, the devices' delivery

// The session's time line in 50 ms chunks: the microphone hears faint room noise alone, then the
// far end plays and its echo comes back, then both inputs pause for 3 s, then the far end plays
// again and at the end a near-end talker speaks over the echo.
constexpr std::size_t FAR_BEGIN = 40;     // 2 s
constexpr std::size_t PAUSE_BEGIN = 160;  // 8 s
constexpr std::size_t PAUSE_END = 220;    // 11 s
constexpr std::size_t TALK_BEGIN = 280;   // 14 s
constexpr std::size_t END = 320;          // 16 s

// The far end (noise at about -20 dBFS), its echo at the microphone 30 ms later through a short
// decaying path, a voice-like talker (a gliding 140 Hz harmonic tone under a syllable-rate
// envelope) at the echo's level, and room noise at about -50 dBFS; all silent in the pause.
struct Scene {
    std::vector<float> far;
    std::vector<float> near;    // what the microphone hears
    std::vector<float> talker;  // the talker alone
};

Scene make_scene() {
    const std::size_t length = END * CHUNK;
    Scene scene{std::vector<float>(length, 0.0f), std::vector<float>(length, 0.0f),
                std::vector<float>(length, 0.0f)};
    const auto playing = [](std::size_t i) {
        const std::size_t chunk = i / CHUNK;
        return chunk >= FAR_BEGIN && (chunk < PAUSE_BEGIN || chunk >= PAUSE_END);
    };
    std::mt19937 rng(7);
    std::normal_distribution<float> far_noise(0.0f, 0.1f);
    std::normal_distribution<float> room_noise(0.0f, 0.003f);
    for (std::size_t i = 0; i < length; ++i) {
        scene.far[i] = playing(i) ? far_noise(rng) : 0.0f;
    }
    const std::size_t delay = RATE * 30 / 1000;
    const std::pair<std::size_t, float> path[] = {
        {0, 0.5f}, {RATE * 2 / 1000, 0.2f}, {RATE * 5 / 1000, -0.12f}, {RATE * 11 / 1000, 0.06f}};
    double echo_energy = 0.0;
    double voice_energy = 0.0;
    double phase = 0.0;
    for (std::size_t i = 0; i < length; ++i) {
        for (const auto& [lag, gain] : path) {
            if (i >= delay + lag) {
                scene.near[i] += gain * scene.far[i - delay - lag];
            }
        }
        echo_energy += static_cast<double>(scene.near[i]) * scene.near[i];
        if (i / CHUNK >= TALK_BEGIN) {
            const double t = static_cast<double>(i) / RATE;
            phase += 2.0 * std::numbers::pi *
                     (140.0 + 10.0 * std::sin(2.0 * std::numbers::pi * 5.0 * t)) / RATE;
            double voice = 0.0;
            for (int h = 1; h <= 12; ++h) {
                voice += std::sin(h * phase) / h;
            }
            scene.talker[i] = static_cast<float>(
                voice * (0.6 + 0.4 * std::sin(2.0 * std::numbers::pi * 3.0 * t)));
            voice_energy += static_cast<double>(scene.talker[i]) * scene.talker[i];
        }
    }
    // The talker at the level the echo has over as long a stretch.
    const double far_chunks = (PAUSE_BEGIN - FAR_BEGIN) + (END - PAUSE_END);
    const auto level =
        static_cast<float>(std::sqrt(echo_energy / far_chunks * (END - TALK_BEGIN) / voice_energy));
    for (std::size_t i = 0; i < length; ++i) {
        const bool paused = i / CHUNK >= PAUSE_BEGIN && i / CHUNK < PAUSE_END;
        scene.talker[i] *= level;
        scene.near[i] += scene.talker[i] + (paused ? 0.0f : room_noise(rng));
    }
    return scene;
}

AudioSampleUnsized chunk_of(const std::vector<float>& signal, std::size_t chunk) {
    const auto first = signal.begin() + static_cast<std::ptrdiff_t>(chunk * CHUNK);
    return AudioSampleUnsized::create({std::vector<float>(first, first + CHUNK)}, MONO_16K).value();
}

// A segmentation model that keeps every sample the segmenter hands it and finds no speech, so
// the chain sends nothing to the transcriber.
class ListeningModel final : public pyannote::VoiceActivityModel {
  public:
    explicit ListeningModel(std::shared_ptr<std::vector<float>> heard) : heard_(std::move(heard)) {}

    std::expected<pyannote::Annotation, pyannote::PyannoteAudioError>
    voice_activity_detection_with_label(std::span<const float> samples) override {
        heard_->insert(heard_->end(), samples.begin(), samples.end());
        return pyannote::Annotation::create("uri", std::nullopt);
    }

  private:
    std::shared_ptr<std::vector<float>> heard_;
};

// One input of the session: its fake device, its pipeline and the segmenter's input.
struct Input {
    Input(std::string name, std::size_t id, AudioDeviceType type, const Aec3Shared& aec,
          const rt::Clock& clock)
        : pipeline(AudioPipeline::new_pyannote_vad(
                       name, id, MONO_16K, fake_device(name, MONO_16K, type, stream),
                       pyannote::share_segmentation_model(std::make_unique<ListeningModel>(heard)),
                       make_guarded<std::optional<std::vector<GlossaryTerm>>>(), std::nullopt, {},
                       clock)
                       .value()),
          status(pipeline.status_receiver()) {
        pipeline.set_aec_shared(aec);
        pipeline.set_transcript_output_sender(TranscriberEventSender(
            transcriber.sender, {rt::Watch<TranscriberState>(TranscriberState{}).sender}));
    }

    // Hands the device's next chunk to the chain and waits (a bounded real wait) for the
    // segmenter's gathering stage to report its new backlog: the chunk has then been stamped,
    // echo-cancelled or fed to the canceller, and gated.
    void deliver(AudioSampleUnsized chunk) {
        stream->emit_audio(std::move(chunk));
        await_backlog_change();
    }

    void await_backlog_change() {
        const auto deadline = rt::real_clock().deadline_after(10s).value();
        for (;;) {
            const std::vector<std::chrono::nanoseconds> queued =
                status.get_and_mark_seen().audio_queue_len;
            if (!queued.empty() && queued[0] != gathered) {
                gathered = queued[0];
                return;
            }
            if (rt::select_biased(
                    {status.when_changed(), rt::when_reached(rt::real_clock(), deadline)}) == 1) {
                FAIL() << pipeline.name() << ": the chunk did not reach the segmenter";
            }
        }
    }

    std::shared_ptr<FakeStreamState> stream;
    std::shared_ptr<std::vector<float>> heard = std::make_shared<std::vector<float>>();
    rt::Channel<TranscriberEvent> transcriber{1};
    AudioPipeline pipeline;
    rt::WatchReceiver<AudioPipelineStatus> status;
    std::chrono::nanoseconds gathered{};
};

double energy(std::span<const float> samples) {
    return std::accumulate(samples.begin(), samples.end(), 0.0,
                           [](double sum, float v) { return sum + static_cast<double>(v) * v; });
}

// The samples of chunks [first, last) of the time line, in a signal that holds only the
// delivered chunks (none of the pause's).
std::span<const float> stretch(const std::vector<float>& delivered, std::size_t first,
                               std::size_t last) {
    const auto index = [](std::size_t chunk) {
        return (chunk <= PAUSE_BEGIN ? chunk : chunk - (PAUSE_END - PAUSE_BEGIN)) * CHUNK;
    };
    return std::span<const float>(delivered).subspan(index(first), index(last) - index(first));
}

std::vector<float> delivered_part(const std::vector<float>& signal) {
    std::vector<float> out(signal.begin(), signal.begin() + PAUSE_BEGIN * CHUNK);
    out.insert(out.end(), signal.begin() + PAUSE_END * CHUNK, signal.end());
    return out;
}

double db_ratio(double numerator, double denominator) {
    return 10.0 * std::log10(std::max(numerator, 1e-20) / std::max(denominator, 1e-20));
}

TEST(CaptureChainTest, EchoIsCancelledAcrossAPauseAndTheGateMutesTheQuietStretch) {
    // The canceller's clock never moves: every frame waits for its answer.
    rt::FakeClock aec_clock;
    rt::FakeClock clock;
    test_support::TempDir dir{"razuvod-capture-chain"};
    const Scene scene = make_scene();
    std::vector<float> recorded;
    std::vector<float> heard;
    {
        const Aec3Shared aec =
            Aec3Shared::try_new(MONO_16K, MONO_16K, std::nullopt, 0,
                                Aec3Environment{create_webrtc_echo_canceller, &aec_clock})
                .value();
        Input speaker("Speaker", 1, AudioDeviceType::Speaker, aec, clock);
        Input mic("Mic", 0, AudioDeviceType::Microphone, aec, clock);
        ASSERT_TRUE(mic.pipeline.setup_record_to_file(dir.path() / "mic.wav", MONO_16K));
        std::vector<PipelineTask> tasks = speaker.pipeline.start_capture().value();
        std::vector<PipelineTask> mic_tasks = mic.pipeline.start_capture().value();
        std::move(mic_tasks.begin(), mic_tasks.end(), std::back_inserter(tasks));
        // A test that stops early ends the tasks, so none outlives the clocks.
        const struct Abort {
            std::vector<PipelineTask>& tasks;
            ~Abort() {
                for (PipelineTask& task : tasks) {
                    if (task.valid()) {
                        task.abort();
                        (void)task.join();
                    }
                }
            }
        } abort_left{tasks};

        // The stamping stage reads the session's time from the clock, so the clock moves only
        // once both chunks of a step are through, and every stage waiting on it is in place: per
        // input the pacing pause, the stamping time-out and the idle flushes of the recording's
        // and the segmenter's gathering stages.
        constexpr std::size_t SLEEPERS = 8;
        for (std::size_t c = 0; c < END; ++c) {
            if (c == PAUSE_BEGIN) {
                // Both devices deliver nothing for 3 s: the gathering stages flush, and the
                // pacing pauses end without a next chunk.
                clock.advance(3s);
                speaker.await_backlog_change();
                mic.await_backlog_change();
                clock.wait_for_sleepers(SLEEPERS - 2);
                c = PAUSE_END;
            }
            // Each chunk arrives as it ends, the far end's first, so the canceller has it before
            // the microphone's frames of the same instants.
            clock.advance(50ms);
            speaker.deliver(chunk_of(scene.far, c));
            mic.deliver(chunk_of(scene.near, c));
            ASSERT_FALSE(::testing::Test::HasFailure());
            clock.wait_for_sleepers(SLEEPERS);
        }

        ASSERT_TRUE(speaker.pipeline.stop_capture());
        ASSERT_TRUE(mic.pipeline.stop_capture());
        clock.advance(50ms);  // the pacing pauses end and see the inputs closed
        for (PipelineTask& task : tasks) {
            const auto joined = task.join();
            ASSERT_TRUE(joined);
            EXPECT_TRUE(*joined) << joined->error().debug_string();
        }
        ASSERT_TRUE(std::move(mic.pipeline).finalize());
        ASSERT_TRUE(std::move(speaker.pipeline).finalize());
        heard = *mic.heard;
        recorded = AudioFileDecoder(dir.path() / "mic.wav").decode_file().value().samples()[0];
    }
    const std::vector<float> near = delivered_part(scene.near);
    ASSERT_EQ(recorded.size(), near.size());
    ASSERT_EQ(heard.size(), near.size());

    // The echo alone, once the canceller has converged: in the last 2 s before the pause, and
    // from 1 s after it (the far end's activity is measured again first) for 2 s.
    const double before = db_ratio(energy(stretch(near, 120, PAUSE_BEGIN)),
                                   energy(stretch(recorded, 120, PAUSE_BEGIN)));
    const double after = db_ratio(energy(stretch(near, PAUSE_END + 20, TALK_BEGIN)),
                                  energy(stretch(recorded, PAUSE_END + 20, TALK_BEGIN)));
    EXPECT_GE(before, 15.0) << "echo reduction before the pause, in dB";
    EXPECT_GE(after, 15.0) << "echo reduction after the pause, in dB";

    // The gate mutes the room noise before anyone plays or talks, and lets the talker through.
    const double quiet =
        db_ratio(energy(stretch(heard, 0, FAR_BEGIN)), energy(stretch(near, 0, FAR_BEGIN)));
    EXPECT_LE(quiet, -40.0) << "the quiet stretch at the segmenter, against the microphone";
    const std::vector<float> talker = delivered_part(scene.talker);
    const double talk =
        db_ratio(energy(stretch(heard, TALK_BEGIN, END)), energy(stretch(talker, TALK_BEGIN, END)));
    EXPECT_GE(talk, -15.0) << "the talker at the segmenter, against the talker alone";
    std::printf(
        "echo reduction %.1f dB before the pause, %.1f dB after; quiet stretch %.1f dB; "
        "talker %.1f dB\n",
        before, after, quiet, talk);
}

}  // namespace
}  // namespace razuvod::engine
