// The whisper.cpp recogniser against whisper.cpp's own whisper_full_with_state on the same clip
// and the same decoding parameters (tiny generated model, English given, beam search of 8). The
// ratio shows what the recogniser adds: the GPU work sections, the blocking-pool hand-off, the
// copies of the audio and the reading of segments and tokens.
//
// Both sides load a fresh model for each run and make the same number of calls: whisper.cpp's
// first decoder keeps its random generator from call to call and the temperature fallback draws
// from it, so the k-th call costs the same on both sides only when both start afresh. The
// argument is the thread count: 0 for the recogniser's default on this machine, else that many.
// One thread shows the fixed cost without the noise of ggml's threads on a busy machine, and its
// CPU time (of the whole process, as the recogniser works on the blocking pool) does not count
// the time spent waiting for a processor.
//
// Needs the generated fixtures (run `ctest -L deps` once).

#include <benchmark/benchmark.h>
#include <unistd.h>
#include <whisper.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "services/whisper/whisper_cpp_transcriber.hpp"
#include "speech_clip.hpp"

namespace {

using razuvod::engine::testing::read_speech_clip;
using razuvod::engine::testing::WHISPER_MODEL;

// Calls per run.
constexpr benchmark::IterationCount CALLS = 5;

void quiet_log(ggml_log_level, const char*, void*) {}

razuvod::engine::AudioSampleUnsized clip_audio(const std::vector<float>& samples) {
    return razuvod::engine::AudioSampleUnsized::create(
               {samples},
               razuvod::engine::AudioSpec{1, 16000, 32, razuvod::engine::AudioFormat::F32})
        .value();
}

// The thread count both sides use: the argument, or the recogniser's default for this machine.
int thread_count(const benchmark::State& state) {
    if (state.range(0) > 0) {
        return static_cast<int>(state.range(0));
    }
    return static_cast<int>(
        razuvod::engine::WhisperCppTranscriber(WHISPER_MODEL, std::nullopt).n_threads());
}

void BM_Recogniser(benchmark::State& state) {
    const std::vector<float> samples = read_speech_clip();
    razuvod::engine::WhisperCppTranscriber transcriber(WHISPER_MODEL, std::nullopt);
    transcriber.set_n_threads(static_cast<std::uint32_t>(thread_count(state)));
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
BENCHMARK(BM_Recogniser)
    ->ArgName("n_threads")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(CALLS)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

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
    params.n_threads = thread_count(state);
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
BENCHMARK(BM_WhisperFullDirect)
    ->ArgName("n_threads")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(CALLS)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

// Prints the usual table, then the recogniser's time over the direct call's for each thread
// count (the medians when the runs are repeated).
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    // Colours only for a terminal.
    RatioReporter() : ConsoleReporter(::isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (run.error_occurred || (run.run_type != Run::RT_Iteration && !median)) {
                continue;
            }
            // A repetition's own figure until the median is there.
            Time& time = times_[run.run_name.args][run.run_name.function_name];
            if (median || !time.from_median) {
                time = Time{run.GetAdjustedRealTime(), median};
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        for (const auto& [args, times] : times_) {
            const auto ours = times.find("BM_Recogniser");
            const auto direct = times.find("BM_WhisperFullDirect");
            if (ours != times.end() && direct != times.end() && direct->second.value > 0) {
                std::printf("recogniser / whisper_full_with_state (%s): %.3f\n", args.c_str(),
                            ours->second.value / direct->second.value);
            }
        }
    }

  private:
    struct Time {
        double value = 0;
        bool from_median = false;
    };
    // By argument, then by benchmark.
    std::map<std::string, std::map<std::string, Time>> times_;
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
