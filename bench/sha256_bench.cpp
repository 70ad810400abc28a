// The digest that verifies a model file, over a 1 GiB file, beside the sha256sum tool reading
// the same file. The file is written once per run in a temporary folder, so both read it from
// the page cache.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "model/sha256.hpp"
#include "testing/temp_dir.hpp"

// Times two ways of hashing one shared file: get_sha256_hash in this process, and a tool started
// as a child process for each iteration. Both benchmarks take the path from one_gib_file before
// their timed loop, so the first caller pays for writing the file outside the measurement. A
// failure on either side marks the run as an error.
extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr std::size_t FILE_SIZE = std::size_t{1} << 30;

// The folder is constructed before the path that needs it and, as statics are destroyed in
// reverse, outlives it.
const fs::path& one_gib_file() {
    static razuvod::test_support::TempDir dir("rz_sha256_bench");
    static const fs::path path = [] {
        fs::path file = dir.path() / "model.bin";
        std::ofstream out(file, std::ios::binary);
        std::vector<char> block(1 << 20);
        for (std::size_t written = 0; written < FILE_SIZE; written += block.size()) {
            for (std::size_t i = 0; i < block.size(); ++i) {
                // The multiplication comes before the shift and the cast keeps the low byte:
                // offset 1 gives 324027, stored as 0xBB. The content is the same in every run.
                block[i] = static_cast<char>((written + i) * 2654435761U >> 13);
            }
            out.write(block.data(), static_cast<std::streamsize>(block.size()));
        }
        if (!out) {
            std::abort();
        }
        return file;
    }();
    return path;
}

void BM_GetSha256Hash(benchmark::State& state) {
    const fs::path& file = one_gib_file();
    for (auto _ : state) {
        auto digest = razuvod::app::model::get_sha256_hash(file);
        if (!digest) {
            state.SkipWithError("get_sha256_hash failed");
            return;
        }
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * FILE_SIZE));
}

void BM_Sha256sumTool(benchmark::State& state) {
    const fs::path& file = one_gib_file();
    std::string program = "/usr/bin/sha256sum";
    std::string argument = file.string();
    char* argv[] = {program.data(), argument.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    for (auto _ : state) {
        pid_t pid = 0;
        int status = 0;
        // The wait runs only after a successful spawn, when pid is set, and brings the child's
        // whole run into the measured time.
        if (posix_spawn(&pid, argv[0], &actions, nullptr, argv, environ) != 0 ||
            ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("sha256sum failed");
            // Leaving by break still reaches the destroy call for the file actions below.
            break;
        }
    }
    posix_spawn_file_actions_destroy(&actions);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * FILE_SIZE));
}

BENCHMARK(BM_GetSha256Hash)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_Sha256sumTool)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
