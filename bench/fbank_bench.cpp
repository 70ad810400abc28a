// Filter-bank features of one minute of 16 kHz audio, as the speaker engine and the speech
// recognisers compute them: 5998 frames of 80 log-mel values.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstddef>
#include <vector>

#include "wespeaker/fbank.hpp"

namespace {

std::vector<float> one_minute_of_audio() {
    constexpr std::size_t SAMPLES = 60 * 16000;
    std::vector<float> samples(SAMPLES);
    for (std::size_t i = 0; i < SAMPLES; ++i) {
        const double t = static_cast<double>(i) / 16000.0;
        samples[i] = static_cast<float>(0.3 * std::sin(2.0 * M_PI * 220.0 * t) +
                                        0.1 * std::sin(2.0 * M_PI * 3100.0 * t));
    }
    return samples;
}

void BM_FbankOneMinute(benchmark::State& state) {
    const razuvod::engine::Fbank fbank(80, 16000, 400, 160);
    const std::vector<float> samples = one_minute_of_audio();
    for (auto _ : state) {
        razuvod::engine::FeatureArray features = fbank.compute_ndarray(samples);
        benchmark::DoNotOptimize(features.values.data());
    }
    state.counters["frames"] = static_cast<double>(fbank.frame_count(samples.size()));
}
BENCHMARK(BM_FbankOneMinute)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
