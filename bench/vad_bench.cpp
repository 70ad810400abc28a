// Speech segmentation of 10 minutes of 16 kHz audio through ONNX Runtime, with the generated
// random-weight segmentation model of tests/fixtures (run `ctest -R fixture_segmentation_model`
// first). Reports the real-time factor: processing time over audio time.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numbers>
#include <vector>

#include "pyannote/speaker_diarization.hpp"
#include "test_paths.hpp"

namespace {

using razuvod::engine::pyannote::Model;
using razuvod::engine::pyannote::SpeakerDiarizationWithNoOverlapped;
using razuvod::engine::pyannote::Specifications;

// Loads the model from memory, synthesises the audio once and times repeated detection over the
// same samples. Loading and synthesis stay outside the measured loop. The loop keeps its own clock
// beside the library's, because the reported factor needs the summed seconds of the detection
// calls alone.
constexpr int SAMPLE_RATE = 16000;
constexpr double AUDIO_SECONDS = 600.0;

// A file that cannot be opened gives an empty vector rather than an error here.
std::vector<std::byte> read_model() {
    std::ifstream in(std::filesystem::path(RAZUVOD_FIXTURES_DIR) / "segmentation.onnx",
                     std::ios::binary);
    std::vector<char> chars{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::vector<std::byte> bytes(chars.size());
    for (std::size_t i = 0; i < chars.size(); ++i) {
        bytes[i] = static_cast<std::byte>(chars[i]);
    }
    return bytes;
}

// Tone bursts with pauses, so the decoding sees both speech and silence.
std::vector<float> audio() {
    // 600 s at 16,000 Hz makes 9,600,000 samples, all zero at first, so the pauses need no
    // writing.
    std::vector<float> samples(static_cast<std::size_t>(AUDIO_SECONDS * SAMPLE_RATE));
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const double t = static_cast<double>(i) / SAMPLE_RATE;
        // Each 7 s cycle has 4 s of tone and 3 s of silence: t = 8 falls at 1 and sounds, t = 11.5
        // falls at 4.5 and stays silent.
        if (std::fmod(t, 7.0) < 4.0) {
            samples[i] = static_cast<float>(0.4 * std::sin(2.0 * std::numbers::pi * 180.0 * t));
        }
    }
    return samples;
}

void BM_SegmentTenMinutes(benchmark::State& state) {
    auto model = Model::new_from_memory(read_model(), Specifications::new_pyannote_audio());
    if (!model) {
        state.SkipWithError("segmentation.onnx missing: run ctest -R fixture_segmentation_model");
        return;
    }
    // The model is moved out, so it must not be used after this line.
    SpeakerDiarizationWithNoOverlapped diarization(*std::move(model), std::nullopt);
    const std::vector<float> samples = audio();
    double processing_seconds = 0.0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        auto annotation = diarization.voice_activity_detection_with_label(samples);
        processing_seconds +=
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!annotation) {
            state.SkipWithError("detection failed");
            return;
        }
        benchmark::DoNotOptimize(annotation->tracks.size());
    }
    // The total is divided by the audio of all iterations: 90 s spent over three runs gives 90 /
    // 1800 = 0.05. Below 1 is faster than real time.
    state.counters["rtf"] =
        processing_seconds / (AUDIO_SECONDS * static_cast<double>(state.iterations()));
}
BENCHMARK(BM_SegmentTenMinutes)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
