// Decoding a 2-hour 44.1 kHz mono MP3: peak resident memory and time of our whole-file decoder
// and of the file device's streaming decoder, beside the ffmpeg tool decoding the same file.
// Each measurement runs in a child process of its own, so its peak memory is its own
// (counter "peak_MiB"). The MP3 is made at run time by the ffmpeg tool in a temporary folder.
#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "audio/decoder/audio_file_decoder.hpp"
#include "record/file/decoded_streaming.hpp"
#include "testing/temp_dir.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;

// Runs `args` and waits for it; its peak resident memory in MiB, or a negative number when it
// failed.
double run_measured(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (auto& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    int status = 0;
    rusage usage{};
    if (::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    return static_cast<double>(usage.ru_maxrss) / 1024.0;  // ru_maxrss is in KiB
}

const fs::path& two_hour_mp3() {
    static razuvod::test_support::TempDir dir("rz_long_decode_bench");
    static const fs::path path = [] {
        fs::path p = dir.path() / "two_hours.mp3";
        std::string command =
            "ffmpeg -nostdin -loglevel error -y -f lavfi -i "
            "'sine=frequency=440:sample_rate=44100:duration=7200' -ac 1 -c:a libmp3lame "
            "-b:a 64k '" +
            p.string() + "'";
        if (std::system(command.c_str()) != 0)
            std::abort();
        return p;
    }();
    return path;
}

std::string self() {
    return fs::read_symlink("/proc/self/exe").string();
}

void measure(benchmark::State& state, std::vector<std::string> args) {
    double peak = 0;
    for (auto _ : state) {
        peak = run_measured(args);
        if (peak < 0) {
            state.SkipWithError("the decoding process failed");
            return;
        }
    }
    state.counters["peak_MiB"] = peak;
}

void BM_TwoHourMp3Whole(benchmark::State& state) {
    measure(state, {self(), "--decode-whole", two_hour_mp3().string()});
}
void BM_TwoHourMp3Streamed(benchmark::State& state) {
    measure(state, {self(), "--decode-streamed", two_hour_mp3().string()});
}
void BM_TwoHourMp3FfmpegTool(benchmark::State& state) {
    measure(state, {"/usr/bin/ffmpeg", "-nostdin", "-loglevel", "error", "-i",
                    two_hour_mp3().string(), "-f", "f32le", "-y", "/dev/null"});
}
BENCHMARK(BM_TwoHourMp3Whole)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_TwoHourMp3Streamed)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_TwoHourMp3FfmpegTool)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

// The child processes: decode and exit 0 on success.
int decode_whole(const char* path) {
    auto decoded = razuvod::engine::AudioFileDecoder(path).decode_file();
    if (!decoded)
        return 1;
    std::printf("%zu frames\n", decoded->frame_count());
    return 0;
}

int decode_streamed(const char* path) {
    auto spec = razuvod::engine::AudioFileDecoder(path).get_metadata();
    if (!spec)
        return 1;
    razuvod::engine::SequentialStreamingDecoder decoder(path, spec->channels);
    std::size_t frames = 0;
    while (true) {
        auto chunk = decoder.read_next_chunk(8192);
        if (!chunk)
            return 1;
        if (chunk->front().empty())
            break;
        frames += chunk->front().size();
    }
    std::printf("%zu frames\n", frames);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--decode-whole") == 0)
        return decode_whole(argv[2]);
    if (argc == 3 && std::strcmp(argv[1], "--decode-streamed") == 0)
        return decode_streamed(argv[2]);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
