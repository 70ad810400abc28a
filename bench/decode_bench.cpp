// Decoding a 10-minute MP3 to 16 kHz mono float: our decoder (decode, mix down, resample, block
// by block) beside the ffmpeg command-line tool doing the same into a pipe.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "audio/decoder/audio_file_decoder.hpp"

namespace {

namespace fs = std::filesystem;

// A 10-minute stereo MP3 made once per run by the ffmpeg tool.
const fs::path& long_mp3() {
    static const fs::path path = [] {
        fs::path p =
            fs::temp_directory_path() / ("rz_decode_bench_" + std::to_string(::getpid()) + ".mp3");
        std::string command =
            "ffmpeg -nostdin -loglevel error -y -f lavfi -i 'sine=frequency=440:duration=600' "
            "-ac 2 -ar 44100 -c:a libmp3lame -b:a 128k '" +
            p.string() + "'";
        if (std::system(command.c_str()) != 0)
            std::abort();
        std::atexit([] { fs::remove(long_mp3()); });
        return p;
    }();
    return path;
}

void BM_DecodeMp3Ours(benchmark::State& state) {
    razuvod::engine::AudioFileDecoder decoder(long_mp3());
    for (auto _ : state) {
        auto audio = decoder.decode_file_mono(16000);
        if (!audio) {
            state.SkipWithError("decode failed");
            return;
        }
        benchmark::DoNotOptimize(audio->samples());
    }
}
BENCHMARK(BM_DecodeMp3Ours)->Unit(benchmark::kMillisecond)->Iterations(3);

// The same in three steps over the whole file: decode, mono, resample.
void BM_DecodeMp3OursInSteps(benchmark::State& state) {
    razuvod::engine::AudioFileDecoder decoder(long_mp3());
    for (auto _ : state) {
        auto audio = decoder.decode_file();
        if (!audio) {
            state.SkipWithError("decode failed");
            return;
        }
        audio->mono();
        audio->resample(16000);
        benchmark::DoNotOptimize(audio->samples());
    }
}
BENCHMARK(BM_DecodeMp3OursInSteps)->Unit(benchmark::kMillisecond)->Iterations(3);

// The decoding step alone, to tell it from the mix-down and resampling.
void BM_DecodeMp3OursDecodeOnly(benchmark::State& state) {
    razuvod::engine::AudioFileDecoder decoder(long_mp3());
    for (auto _ : state) {
        auto audio = decoder.decode_file();
        if (!audio) {
            state.SkipWithError("decode failed");
            return;
        }
        benchmark::DoNotOptimize(audio->samples());
    }
}
BENCHMARK(BM_DecodeMp3OursDecodeOnly)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_DecodeMp3FfmpegTool(benchmark::State& state) {
    std::string command = "ffmpeg -nostdin -loglevel error -i '" + long_mp3().string() +
                          "' -ar 16000 -ac 1 -f f32le -";
    std::vector<char> buffer(1 << 16);
    for (auto _ : state) {
        std::FILE* pipe = ::popen(command.c_str(), "r");
        std::size_t total = 0;
        while (std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe))
            total += n;
        if (::pclose(pipe) != 0) {
            state.SkipWithError("ffmpeg failed");
            return;
        }
        benchmark::DoNotOptimize(total);
    }
}
BENCHMARK(BM_DecodeMp3FfmpegTool)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
