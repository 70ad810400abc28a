// The whisper.cpp recogniser against whisper.cpp's own whisper_full_with_state on the same clip
// and the same decoding parameters (tiny generated model, English given, beam search of 8). The
// ratio shows what the recogniser adds: the GPU work sections, the blocking-pool hand-off, the
// copies of the audio and the reading of segments and tokens.
//
// Needs the generated fixtures (run `ctest -L deps` once).

#include <benchmark/benchmark.h>
#include <whisper.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "speech_clip.hpp"
#include "transcribe/whisper/whisper_cpp_transcriber.hpp"

namespace {

using razuvod::engine::testing::read_speech_clip;
using razuvod::engine::testing::WHISPER_MODEL;

void quiet_log(ggml_log_level, const char*, void*) {}

razuvod::engine::AudioSampleUnsized clip_audio(const std::vector<float>& samples) {
    return razuvod::engine::AudioSampleUnsized::create(
               {samples},
               razuvod::engine::AudioSpec{1, 16000, 32, razuvod::engine::AudioFormat::F32})
        .value();
}

// The thread count both sides use: the recogniser's default for this machine.
int thread_count() {
    return static_cast<int>(
        razuvod::engine::WhisperCppTranscriber(WHISPER_MODEL, std::nullopt).n_threads());
}

void BM_Recogniser(benchmark::State& state) {
    const std::vector<float> samples = read_speech_clip();
    razuvod::engine::WhisperCppTranscriber transcriber(WHISPER_MODEL, std::nullopt);
    if (samples.empty() || !transcriber.load()) {
        state.SkipWithError("fixtures missing: run ctest -L deps first");
        return;
    }
    for (auto _ : state) {
        auto result = transcriber.transcribe(razuvod::engine::TranscribeData{
            .audio = clip_audio(samples), .language = razuvod::engine::Language::English});
        if (!result) {
            state.SkipWithError("transcription failed");
            return;
        }
        benchmark::DoNotOptimize(result->segments.data());
    }
    (void)transcriber.unload();
}
BENCHMARK(BM_Recogniser)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WhisperFullDirect(benchmark::State& state) {
    const std::vector<float> samples = read_speech_clip();
    whisper_context_params context_params = whisper_context_default_params();
    context_params.use_gpu = false;
    context_params.flash_attn = true;
    whisper_context* context =
        whisper_init_from_file_with_params_no_state(WHISPER_MODEL.c_str(), context_params);
    whisper_state* whisper = context ? whisper_init_state(context) : nullptr;
    if (samples.empty() || whisper == nullptr) {
        state.SkipWithError("fixtures missing: run ctest -L deps first");
        return;
    }
    whisper_full_params params = whisper_full_default_params(WHISPER_SAMPLING_BEAM_SEARCH);
    params.beam_search.beam_size = 8;
    params.beam_search.patience = 1.5f;
    params.n_threads = thread_count();
    params.language = "en";
    params.print_progress = false;
    params.print_realtime = false;
    params.print_timestamps = false;
    params.suppress_nst = true;
    params.no_speech_thold = 0.5f;
    for (auto _ : state) {
        const int code = whisper_full_with_state(context, whisper, params, samples.data(),
                                                 static_cast<int>(samples.size()));
        benchmark::DoNotOptimize(code);
    }
    whisper_free_state(whisper);
    whisper_free(context);
}
BENCHMARK(BM_WhisperFullDirect)->Unit(benchmark::kMillisecond)->UseRealTime();

// Prints the usual table, then the recogniser's time over the direct call's.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (!run.error_occurred && run.run_type == Run::RT_Iteration) {
                times_[run.run_name.function_name] = run.GetAdjustedRealTime();
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        const auto ours = times_.find("BM_Recogniser");
        const auto direct = times_.find("BM_WhisperFullDirect");
        if (ours != times_.end() && direct != times_.end() && direct->second > 0) {
            std::printf("recogniser / whisper_full_with_state: %.3f\n",
                        ours->second / direct->second);
        }
    }

  private:
    std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
    ggml_log_set(quiet_log, nullptr);
    whisper_log_set(quiet_log, nullptr);
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
