// The audio front end's signal work on synthetic 48 kHz stereo audio: resampling to 16 kHz mono,
// the loudness normaliser and the noise gate, per stage and for one hour of audio through all
// three. "rtf" is the real-time factor per core: processing (CPU) time over audio time.

#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <random>
#include <vector>

#include "audio/data.hpp"
#include "audio/normalize/ebur128_normalizer.hpp"
#include "audio/preprocess/adaptive_noise_gate/gate.hpp"
#include "audio/sample_unsized.hpp"

namespace {

using namespace razuvod::engine;

constexpr std::uint32_t RATE = 48000;
constexpr std::size_t CHUNK_FRAMES = RATE / 20;  // 50 ms, as the paced capture line delivers
constexpr std::size_t BLOCK_FRAMES = 5 * RATE;   // the recording line's 5 s blocks
constexpr double CHUNK_SECONDS = 0.05;
const AudioSpec STEREO_48K{2, RATE, 32, AudioFormat::F32};

// One minute of chunks: room noise with a 1 kHz "voice" for 2 s out of every 5.
std::vector<AudioSampleUnsized> one_minute() {
    std::mt19937 rng(3);
    std::normal_distribution<float> noise(0.0f, 0.003f);
    std::vector<AudioSampleUnsized> chunks;
    for (std::size_t c = 0; c < 60 * 20; ++c) {
        AudioSampleUnsized::Channels channels(2, std::vector<float>(CHUNK_FRAMES));
        for (std::size_t i = 0; i < CHUNK_FRAMES; ++i) {
            const std::size_t n = c * CHUNK_FRAMES + i;
            const bool voiced = (n / RATE) % 5 < 2;
            const float tone = voiced ? 0.1f * static_cast<float>(std::sin(2.0 * std::numbers::pi *
                                                                           1000.0 * n / RATE))
                                      : 0.0f;
            channels[0][i] = tone + noise(rng);
            channels[1][i] = 0.8f * tone + noise(rng);
        }
        chunks.push_back(AudioSampleUnsized::create(std::move(channels), STEREO_48K).value());
    }
    return chunks;
}

const std::vector<AudioSampleUnsized>& pool() {
    static const std::vector<AudioSampleUnsized> chunks = one_minute();
    return chunks;
}

void report_rtf(benchmark::State& state, double audio_seconds_per_iteration) {
    state.counters["rtf"] =
        benchmark::Counter(audio_seconds_per_iteration * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The transcription line's format change: mix to mono, then 16 kHz.
void BM_ResampleToMono16k(benchmark::State& state) {
    for (auto _ : state) {
        for (const auto& chunk : pool()) {
            AudioSampleUnsized live = chunk;
            live.mono();
            live.resample(16000);
            benchmark::DoNotOptimize(live);
        }
    }
    report_rtf(state, 60.0);
}
BENCHMARK(BM_ResampleToMono16k)->Unit(benchmark::kMillisecond);

void BM_LoudnessNormalizer(benchmark::State& state) {
    for (auto _ : state) {
        SharedNormalizer normalizer(AudioEBUR128Normalizer::create(STEREO_48K).value());
        AudioWithGlobalTimeConverter block(STEREO_48K);
        for (const auto& chunk : pool()) {
            (void)block.queue.push_sample(chunk);
            if (block.queue.frames() >= BLOCK_FRAMES) {
                auto out = normalize_block(normalizer, std::move(block)).value();
                benchmark::DoNotOptimize(out);
                block = AudioWithGlobalTimeConverter(STEREO_48K);
            }
        }
    }
    report_rtf(state, 60.0);
}
BENCHMARK(BM_LoudnessNormalizer)->Unit(benchmark::kMillisecond);

void BM_NoiseGate(benchmark::State& state) {
    for (auto _ : state) {
        AdaptiveNoiseGate gate{AdaptiveNoiseGateConfig{}};
        for (const auto& chunk : pool()) {
            AudioSampleUnsized live = chunk;
            (void)gate.process_sample_in_place(live);
            benchmark::DoNotOptimize(live);
        }
    }
    report_rtf(state, 60.0);
}
BENCHMARK(BM_NoiseGate)->Unit(benchmark::kMillisecond);

// One hour through all three, as one input's two lines run them: the recording line normalises
// 5 s blocks at the device format; the transcription line gates each chunk and converts it to
// 16 kHz mono for the recogniser.
void BM_OneHourAllStages(benchmark::State& state) {
    constexpr std::size_t HOUR_CHUNKS = 3600 * 20;
    for (auto _ : state) {
        SharedNormalizer normalizer(AudioEBUR128Normalizer::create(STEREO_48K).value());
        AdaptiveNoiseGate gate{AdaptiveNoiseGateConfig{}};
        AudioWithGlobalTimeConverter block(STEREO_48K);
        for (std::size_t c = 0; c < HOUR_CHUNKS; ++c) {
            const AudioSampleUnsized& chunk = pool()[c % pool().size()];
            (void)block.queue.push_sample(chunk);
            if (block.queue.frames() >= BLOCK_FRAMES) {
                auto out = normalize_block(normalizer, std::move(block)).value();
                benchmark::DoNotOptimize(out);
                block = AudioWithGlobalTimeConverter(STEREO_48K);
            }
            AudioSampleUnsized live = chunk;
            (void)gate.process_sample_in_place(live);
            live.mono();
            live.resample(16000);
            benchmark::DoNotOptimize(live);
        }
    }
    report_rtf(state, static_cast<double>(HOUR_CHUNKS) * CHUNK_SECONDS);
}
BENCHMARK(BM_OneHourAllStages)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
