/*
 * Drives the adaptive noise gate with synthetic audio, first directly and at the end as a stage of
 * an audio chain. Scene supplies the signal, gate_in_chunks() feeds it, and the checks read the
 * processed samples, gate.state() and the captured trace log. The gate edits samples in place and
 * carries its state from one call to the next, so each test builds its own gate and feeds it in
 * time order. Muted audio must equal zero and passed audio must equal the input exactly, with no
 * tolerance.
 */
#include <gtest/gtest.h>

#include <random>

#include "audio/preprocess/adaptive_noise_gate/gate.hpp"
#include "audio/preprocess/adaptive_noise_gate/processor.hpp"
#include "audio_test_support.hpp"

namespace razuvod::engine {
namespace {

using namespace testing;

constexpr std::uint32_t RATE = 48000;
const AudioSpec MONO_48K = float_spec(1, RATE);
constexpr std::string_view GATE_TARGET = "razuvod_engine::audio::preprocess::adaptive_noise_gate";

// Truncates to whole samples: 0.05 s gives 2400 samples, which is five 480-sample hops, and 7.0 s
// gives 336000.
std::size_t at_seconds(double seconds) {
    return static_cast<std::size_t>(seconds * RATE);
}

// Background noise at about −50 dBFS with 1 kHz tone bursts (+30 dB) and one click.
struct Scene {
    std::vector<float> audio;
    static constexpr double BURST_1 = 3.0, BURST_2 = 6.0, BURST_LENGTH = 0.5, CLICK = 5.0;

    Scene() : audio(at_seconds(7.0)) {
        // The fixed seed gives the same noise on each run, so the exact comparisons and the number
        // of logged state changes stay repeatable. A deviation of 0.003 is 20·log10(0.003), about
        // −50.5 dB.
        std::mt19937 rng(11);
        std::normal_distribution<float> noise(0.0f, 0.003f);
        for (float& x : audio) {
            x = noise(rng);
        }
        for (const double start : {BURST_1, BURST_2}) {
            const auto tone = sine(at_seconds(BURST_LENGTH), RATE, 1000.0f, 0.1f);
            for (std::size_t i = 0; i < tone.size(); ++i) {
                // The tone is added to the noise, not put in its place. The bursts cover 3.0 to
                // 3.5 s and 6.0 to 6.5 s, which leaves 2.5 s between them for the gate to close
                // and meet the click.
                audio[at_seconds(start) + i] += tone[i];
            }
        }
        // Replaces the single sample 240000, which is the first of both a 2400-sample chunk and a
        // 480-sample hop. The click is therefore not split over two calls.
        audio[at_seconds(CLICK)] = 0.5f;
    }
};

// Runs `audio` through the gate in 50 ms chunks, as the paced transcription line delivers it.
std::vector<float> gate_in_chunks(AdaptiveNoiseGate& gate, const std::vector<float>& audio) {
    std::vector<float> out;
    const std::size_t chunk = at_seconds(0.05);
    for (std::size_t start = 0; start < audio.size(); start += chunk) {
        // The whole scene divides into 140 full chunks; audio of another length ends in a shorter
        // chunk instead of reading past the end.
        const std::size_t end = std::min(start + chunk, audio.size());
        auto sample =
            sample_of(std::vector<float>(audio.begin() + static_cast<std::ptrdiff_t>(start),
                                         audio.begin() + static_cast<std::ptrdiff_t>(end)),
                      MONO_48K);
        EXPECT_TRUE(gate.process_sample_in_place(sample));
        // The format is mono, so channel 0 is the whole signal. Chunks are appended in order and
        // keep their length, so index i in the result is the same moment as index i in the input,
        // which silent() and unchanged() rely on.
        out.insert(out.end(), sample.samples()[0].begin(), sample.samples()[0].end());
    }
    return out;
}

// Covers the half-open range from `from` to `to`, in seconds. One sample that is not exactly zero
// fails it, so attenuated noise does not pass as silence.
bool silent(const std::vector<float>& audio, double from, double to) {
    for (std::size_t i = at_seconds(from); i < at_seconds(to); ++i) {
        if (audio[i] != 0.0f) {
            return false;
        }
    }
    return true;
}

bool unchanged(const std::vector<float>& out, const std::vector<float>& in, double from,
               double to) {
    for (std::size_t i = at_seconds(from); i < at_seconds(to); ++i) {
        if (out[i] != in[i]) {
            return false;
        }
    }
    return true;
}

std::vector<std::string> keys(const log::Fields& fields) {
    std::vector<std::string> out;
    for (const auto& field : fields) {
        out.push_back(field.key);
    }
    return out;
}

TEST(AdaptiveNoiseGateTest, DerivesItsFramingFromTheFormat) {
    AdaptiveNoiseGate gate{AdaptiveNoiseGateConfig{}};
    // Ten samples are far less than a hop, yet they count as one. The state is read after this
    // call because the framing depends on the format, which arrives with the first sample.
    auto sample = ramp(10, MONO_48K);
    ASSERT_TRUE(gate.process_sample_in_place(sample));
    const auto& s = gate.state();
    // At 48 samples per millisecond the frame is 20 ms and the hop 10 ms. The values after these
    // two are counted in hops: 300 ms of hangover, 60 ms of onset, 120 ms of offset and 10 s
    // between snapshots.
    EXPECT_EQ(s.frame_len, 960U);
    EXPECT_EQ(s.hop_len, 480U);
    EXPECT_EQ(s.hangover_hops, 30U);
    EXPECT_EQ(s.onset_hops, 6U);
    EXPECT_EQ(s.offset_hops, 12U);
    EXPECT_EQ(s.snapshot_interval, 1000U);
    EXPECT_EQ(s.bootstrap_hops_left, 119U);  // 120, one used by this sample's single hop
    EXPECT_EQ(s.hop_counter, 1U);
}

TEST(AdaptiveNoiseGateTest, EmptySamplesChangeNothingButANewFormatRederives) {
    AdaptiveNoiseGate gate{AdaptiveNoiseGateConfig{}};
    auto first = ramp(1000, MONO_48K);
    ASSERT_TRUE(gate.process_sample_in_place(first));
    EXPECT_EQ(gate.state().hop_counter, 3U);  // 480 + 480 + a short last hop

    auto empty = sample_of({}, MONO_48K);
    ASSERT_TRUE(gate.process_sample_in_place(empty));
    EXPECT_EQ(gate.state().hop_counter, 3U);

    // The format is looked at even when there is no audio. At 16 kHz a 10 ms hop is 160 samples,
    // and since no hop was run the counter is 0 and the full learning period of 120 hops is still
    // ahead.
    auto empty_16k = sample_of({}, float_spec(1, 16000));
    ASSERT_TRUE(gate.process_sample_in_place(empty_16k));
    EXPECT_EQ(gate.state().hop_counter, 0U);
    EXPECT_EQ(gate.state().hop_len, 160U);
    EXPECT_EQ(gate.state().bootstrap_hops_left, 120U);
}

TEST(AdaptiveNoiseGateTest, PassesToneBurstsAndMutesNoiseAndClicks) {
    // Must exist before the gate runs, or the early trace events are missed. The filter lowers the
    // threshold to trace for the gate's own target and leaves the rest at warn.
    LogCapture logs(std::string("warn,") + std::string(GATE_TARGET) + "=trace");
    const Scene scene;
    AdaptiveNoiseGate gate{AdaptiveNoiseGateConfig{}};
    const auto out = gate_in_chunks(gate, scene.audio);

    // The learning period is 120 hops of 10 ms, so 1.2 s is where it ends. The next check covers
    // the noise after it and stops 50 ms short of the first burst.
    EXPECT_TRUE(silent(out, 0.0, 1.2));  // learning the floor
    EXPECT_TRUE(silent(out, 1.2, 2.95));
    // Open 60 ms into a burst, until the end of the burst.
    EXPECT_TRUE(unchanged(out, scene.audio, 3.1, 3.5));
    EXPECT_TRUE(unchanged(out, scene.audio, 6.1, 6.5));
    // Closed again once evidence (120 ms) and hangover (300 ms) have run out; the click does
    // not open it.
    EXPECT_TRUE(silent(out, 4.0, 5.95));
    // The expected floor is the mean power of the noise, 10·log10(0.000009) or about −50.5 dB.
    // Bursts or the click leaking into the estimate would push it upwards.
    EXPECT_NEAR(gate.noise_floor_db(), 10.0f * std::log10(0.003f * 0.003f), 3.0f);

    const auto changes = logs.starting_with("AdaptiveNoiseGate state change");
    ASSERT_EQ(changes.size(), 6U);  // evidence on, evidence off, gate closed; twice
    EXPECT_EQ(keys(changes[0].fields),
              (std::vector<std::string>{
                  "hop_idx", "speech_active", "speech_evidence", "hangover_left", "rms_db",
                  "noise_floor_db", "snr_db", "crest_db", "is_impulsive", "w", "w_snr",
                  "w_stationary", "raw_speech_candidate", "speech_candidate_hops",
                  "silence_candidate_hops", "mod_ema", "onset_db", "offset_db", "hangover_ms"}));
    EXPECT_EQ(changes[0].fields[1].value, "true");
    // Index 13 is speech_candidate_hops: the evidence turns on when the sixth candidate hop in the
    // 10 ms grid is reached, which is the 60 ms onset.
    EXPECT_EQ(changes[0].fields[13].value, "6");
    EXPECT_EQ(changes[0].target, GATE_TARGET);
    EXPECT_EQ(changes[0].level, log::Level::Trace);
}

TEST(AdaptiveNoiseGateTest, AClickIsImpulsiveAndLeavesTheFloorAlone) {
    const Scene scene;
    AdaptiveNoiseGate gate{AdaptiveNoiseGateConfig{}};
    // Stops at 4.95 s, when the gate has closed after the first burst and knows the floor. The 50
    // ms before the click are skipped, so the next hop the gate sees is the one with the click.
    const std::size_t before_click = at_seconds(Scene::CLICK) - at_seconds(0.05);
    gate_in_chunks(
        gate, std::vector<float>(scene.audio.begin(),
                                 scene.audio.begin() + static_cast<std::ptrdiff_t>(before_click)));
    const float floor = gate.state().noise_floor;
    // A 10 ms hop holding only the click's window: no candidate, no adaptation.
    auto click = sample_of(
        std::vector<float>(
            scene.audio.begin() + static_cast<std::ptrdiff_t>(at_seconds(Scene::CLICK)),
            scene.audio.begin() + static_cast<std::ptrdiff_t>(at_seconds(Scene::CLICK) + 480)),
        MONO_48K);
    ASSERT_TRUE(gate.process_sample_in_place(click));
    // Equality is exact on purpose: even a small adaptation to the click would change the float.
    EXPECT_EQ(gate.state().noise_floor, floor);
    EXPECT_EQ(gate.state().speech_candidate_hops, 0U);
    EXPECT_FALSE(gate.state().speech_active);
}

TEST(AdaptiveNoiseGateTest, AChangeOfRateRestartsTheLearningPeriod) {
    const Scene scene;
    AdaptiveNoiseGate gate{AdaptiveNoiseGateConfig{}};
    // 3.2 s is 200 ms into the first burst, past the 60 ms onset, so the gate is open when the
    // rate changes.
    gate_in_chunks(gate, std::vector<float>(
                             scene.audio.begin(),
                             scene.audio.begin() + static_cast<std::ptrdiff_t>(at_seconds(3.2))));
    ASSERT_TRUE(gate.state().speech_active);

    const AudioSpec mono_16k = float_spec(1, 16000);
    // One second at 16 kHz is 100 hops of 160 samples. The tone is as loud as a burst, but it lies
    // wholly inside the new learning period and so must come out as zeros.
    auto loud = sample_of(sine(16000, 16000, 1000.0f, 0.1f), mono_16k);
    ASSERT_TRUE(gate.process_sample_in_place(loud));
    EXPECT_EQ(gate.state().bootstrap_hops_left, 20U);  // 120 − 100 hops of this second
    EXPECT_FALSE(gate.state().speech_active);
    EXPECT_TRUE(std::all_of(loud.samples()[0].begin(), loud.samples()[0].end(),
                            [](float x) { return x == 0.0f; }));
}

TEST(AdaptiveNoiseGateTest, SnapshotsCarryTheirFields) {
    LogCapture logs(std::string("warn,") + std::string(GATE_TARGET) + "=trace");
    // A 10 s hop gives a snapshot on every hop and a one-hop learning period.
    AdaptiveNoiseGateConfig config;
    // At the 100 Hz used below, 10 s is 1000 samples, so a buffer of 3000 is enough for three
    // hops.
    config.frame_ms = 10000;
    config.hop_ms = 10000;
    AdaptiveNoiseGate gate(config);
    auto sample = sample_of(std::vector<float>(3000, 0.01f), float_spec(1, 100));  // 3 hops
    ASSERT_TRUE(gate.process_sample_in_place(sample));

    const auto bootstrap = logs.starting_with("AdaptiveNoiseGate bootstrap snapshot");
    ASSERT_EQ(bootstrap.size(), 1U);
    EXPECT_EQ(keys(bootstrap[0].fields),
              (std::vector<std::string>{"hop_idx", "hop_counter", "bootstrap_hops_left", "rms_db",
                                        "noise_floor_db", "snr_db", "crest_db", "is_impulsive"}));
    const auto snapshots = logs.starting_with("AdaptiveNoiseGate snapshot");
    // The first of the three hops is spent on learning and logs the bootstrap form; the other two
    // log the full one.
    ASSERT_EQ(snapshots.size(), 2U);
    EXPECT_EQ(
        keys(snapshots[0].fields),
        (std::vector<std::string>{
            "hop_idx", "hop_counter", "speech_active", "speech_evidence", "hangover_left", "rms_db",
            "noise_floor_db", "snr_db", "crest_db", "is_impulsive", "w", "w_snr", "w_stationary",
            "raw_speech_candidate", "speech_candidate_hops", "silence_candidate_hops", "mod_ema"}));
    // hop_idx counts from zero within the sample, so the last of three hops is 2.
    EXPECT_EQ(snapshots[1].fields[0].value, "2");
}

TEST(AdaptiveNoiseGateProcessorTest, GatesOnlyWhileEnabledAndResetsToLearning) {
    const Scene scene;
    auto enabled = std::make_shared<std::atomic<bool>>(true);
    // The flag is shared with the processor, so storing to it later switches the running stage
    // without rebuilding the chain.
    auto processor = AdaptiveNoiseGateProcessor::new_with_enabled({}, enabled);
    EXPECT_FLOAT_EQ(processor.noise_floor_db(), -80.0f);

    rt::Channel<AudioWithGlobalTime> input(1000);
    auto chain = processor.chain(AudioChain<AudioWithGlobalTime>(std::move(input.receiver), 1000));
    auto output = chain.take_receiver();
    // Sends one sample and waits for its result, so the stage is done with that audio before the
    // test changes the flag, resets the processor or reads the floor.
    const auto pass = [&](std::size_t from, std::size_t to) {
        std::vector<float> part(scene.audio.begin() + static_cast<std::ptrdiff_t>(from),
                                scene.audio.begin() + static_cast<std::ptrdiff_t>(to));
        EXPECT_TRUE(input.sender.send(AudioWithGlobalTime{sample_of(part, MONO_48K), 0s, 0s}));
        return output.recv().value().sample.samples()[0];
    };

    pass(0, at_seconds(2.0));  // learned
    const float learned = processor.noise_floor_db();
    EXPECT_GT(learned, -60.0f);

    enabled->store(false);
    const auto untouched = pass(at_seconds(2.0), at_seconds(2.5));
    EXPECT_EQ(untouched, std::vector<float>(
                             scene.audio.begin() + static_cast<std::ptrdiff_t>(at_seconds(2.0)),
                             scene.audio.begin() + static_cast<std::ptrdiff_t>(at_seconds(2.5))));
    // While disabled the gate neither alters the audio nor learns from it, so the floor stays
    // exactly as it was.
    EXPECT_EQ(processor.noise_floor_db(), learned);

    processor.reset();
    EXPECT_FLOAT_EQ(processor.noise_floor_db(), -80.0f);
    enabled->store(true);
    // Half a second is 50 hops, fewer than the 120 of a fresh learning period, so even the burst
    // is muted.
    const auto relearning = pass(at_seconds(3.0), at_seconds(3.5));  // a burst, yet muted
    EXPECT_TRUE(
        std::all_of(relearning.begin(), relearning.end(), [](float x) { return x == 0.0f; }));

    { auto closing = std::move(input.sender); }
    // The sender has to be destroyed first: the closed input is what lets the stage finish, and
    // join() waits for that.
    auto joined = chain.stage_handles.at(0).join();
    ASSERT_TRUE(joined);
    EXPECT_TRUE(*joined);
}

}  // namespace
}  // namespace razuvod::engine
