#pragma once

// What the settings tests share: files in a temporary data folder, and running a step in a
// child process whose files may not grow beyond a limit.

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

namespace razuvod::app::testing {

inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_file(const std::filesystem::path& path, std::string_view text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Runs `step` in a forked child in which no file may grow beyond `limit` bytes (a write past
// it fails with EFBIG instead of raising SIGXFSZ), and gives its exit status: 0 when `step`
// answered true, 1 when false, -1 when the child did not exit normally.
inline int run_with_file_size_limit(rlim_t limit, const std::function<bool()>& step) {
    const pid_t child = ::fork();
    if (child == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit bound{limit, limit};
        if (::setrlimit(RLIMIT_FSIZE, &bound) != 0) {
            ::_exit(2);
        }
        ::_exit(step() ? 0 : 1);
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) {
        return -1;
    }
    return WEXITSTATUS(status);
}

}  // namespace razuvod::app::testing
