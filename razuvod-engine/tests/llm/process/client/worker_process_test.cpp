/*
 * Checks child processes and their log files against the running system instead of mocks. Programs
 * such as `false`, `yes` and `env` are spawned through WorkerChild to see how exit, kill, release,
 * environment and output redirection behave. The log tests then create, refuse and read back files
 * inside a TempDir.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "../temp_dir.hpp"
#include "llm/process/client/server_log_file.hpp"
#include "llm/process/client/worker_child.hpp"

namespace razuvod::engine::llm::process {
namespace {

using testing::TempDir;

// Yields an empty string when the file cannot be opened, so a missing file shows up as a failed
// text comparison.
std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(WorkerChild, ReportsHowTheWorkerEnded) {
    auto exits = WorkerChild::spawn({"/bin/false", {}, {}});
    ASSERT_TRUE(exits) << exits.error();
    EXPECT_EQ(exits->wait().value().to_string(), "exit status: 1");

    // `yes` prints until it is stopped, so the first try_wait finds it still running.
    auto runs = WorkerChild::spawn({"/usr/bin/yes", {}, {}});
    ASSERT_TRUE(runs) << runs.error();
    EXPECT_EQ(runs->try_wait().value(), std::nullopt);
    ASSERT_TRUE(runs->kill());
    // try_wait does not block, so a status right after kill() means that kill() already waited for
    // the child.
    EXPECT_EQ(runs->try_wait().value().value().to_string(), "signal: 9 (SIGKILL)");
    EXPECT_NE(::kill(runs->pid(), 0), 0);  // reaped
}

TEST(WorkerChild, ReleasingARunningWorkerKillsAndReapsIt) {
    // Kept outside the block because the child object is gone by the time the pid is probed.
    pid_t pid = -1;
    {
        auto runs = WorkerChild::spawn({"/usr/bin/yes", {}, {}});
        ASSERT_TRUE(runs) << runs.error();
        pid = runs->pid();
    }
    // Signal 0 only probes for existence and still succeeds on a zombie, so failure shows the
    // child was reaped as well as killed.
    EXPECT_NE(::kill(pid, 0), 0);
}

TEST(WorkerChild, GetsTheAddedVariablesAndWritesToTheGivenFile) {
    TempDir dir;
    const auto path = dir.path() / "out";
    // The descriptor is close-on-exec, so output arrives only if spawn sets it up again for the
    // child.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ::setenv("RZ_WORKER_CHILD_TEST", "old", 1);
    auto child = WorkerChild::spawn(
        {"/usr/bin/env", {{"RZ_WORKER_CHILD_TEST", "new"}, {"RZ_ADDED", "1"}}, {false, fd}});
    ::close(fd);
    ::unsetenv("RZ_WORKER_CHILD_TEST");
    ASSERT_TRUE(child) << child.error();
    EXPECT_EQ(child->wait().value().to_string(), "exit status: 0");
    const std::string printed = read_file(path);
    // The newlines anchor a whole line, which also means the variable must not be the first one
    // printed.
    EXPECT_NE(printed.find("\nRZ_WORKER_CHILD_TEST=new\n"), std::string::npos) << printed;
    EXPECT_EQ(printed.find("RZ_WORKER_CHILD_TEST=old"), std::string::npos) << printed;
    EXPECT_NE(printed.find("\nRZ_ADDED=1\n"), std::string::npos) << printed;
}

TEST(ServerLogFile, IsCreatedPrivateAndNeverThroughALink) {
    TempDir dir;
    const auto path = build_server_log_path(dir.path()).value();
    EXPECT_TRUE(path.filename().string().starts_with("razuvod-llm-process-"));
    EXPECT_EQ(path.extension(), ".log");
    const int fd = create_server_log_file(path).value();
    struct stat status {};
    ASSERT_EQ(::fstat(fd, &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    ::close(fd);
    EXPECT_FALSE(create_server_log_file(path));  // never truncated or shared

    const auto target = dir.path() / "target";
    std::ofstream(target) << "kept";
    // The link points at an existing file, whose unchanged text proves that nothing was truncated
    // through it.
    const auto planted = dir.path() / "planted.log";
    std::filesystem::create_symlink(target, planted);
    EXPECT_FALSE(create_server_log_file(planted));
    EXPECT_EQ(read_file(target), "kept");
}

TEST(ServerLogFile, TheExcerptIsTheLastCharactersOfTheTail) {
    TempDir dir;
    const auto path = dir.path() / "w.log";
    // The invalid byte becomes one replacement character, so with 1999 z's the excerpt is 2000
    // characters long, though 2002 bytes.
    std::ofstream(path) << std::string(20000, 'a') << "\xff" << std::string(1999, 'z');
    EXPECT_EQ(read_server_log_excerpt_from_path(path),
              "\n--- child log (" + path.string() + ") ---\n\xEF\xBF\xBD" + std::string(1999, 'z'));
    const auto missing = dir.path() / "missing";
    EXPECT_EQ(read_server_log_excerpt_from_path(missing),
              "\n--- child log (" + missing.string() + ") unreadable ---");
}

}  // namespace
}  // namespace razuvod::engine::llm::process
