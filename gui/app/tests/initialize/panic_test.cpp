/*
 * Runs a separate child program that panics in a named way, because a panic ends the process it
 * happens in. Each case starts the child with the temporary data home in its environment, waits
 * for it, and then compares how it ended, what it wrote to standard error and which log files it
 * left. The files are read only after the child has been waited for, so their content is final.
 */
#include "initialize/panic.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "temp_home.hpp"

// Passed on to the child, which thereby sees the $XDG_DATA_HOME that TempDataHome set in this
// process.
extern char** environ;

namespace razuvod::app {
namespace {

namespace fs = std::filesystem;
using ::testing::ContainsRegex;
using ::testing::HasSubstr;

// Keeps a file that cannot be opened (nullopt) apart from an empty one (""), since the cases
// without a log expect no file at all.
std::optional<std::string> read_file_if_present(const fs::path& path) {
    std::ifstream in(path);
    if (!in) {
        return std::nullopt;
    }
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// `status` is the raw value from waitpid, to be read with the W... macros only.
struct ChildEnd {
    int status = 0;
    std::string standard_error;
};

// Runs the panicking child with `scenario` in the current environment; its standard error
// goes to a file in `dir`.
ChildEnd run_child(std::string scenario, const fs::path& dir) {
    const fs::path error_file = dir / "stderr.txt";
    posix_spawn_file_actions_t actions;
    EXPECT_EQ(::posix_spawn_file_actions_init(&actions), 0);
    // The child opens the file itself as its descriptor 2 before its program starts, so even the
    // earliest output is caught. O_TRUNC discards what an earlier run in the same folder left.
    EXPECT_EQ(::posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, error_file.c_str(),
                                                 O_WRONLY | O_CREAT | O_TRUNC, 0644),
              0);
    // posix_spawn takes argv as non-const char pointers, hence the local string and `scenario` by
    // value. Both must outlive the call.
    std::string program = RAZUVOD_PANIC_CHILD;
    char* argv[] = {program.data(), scenario.data(), nullptr};
    pid_t pid = 0;
    ChildEnd end;
    EXPECT_EQ(::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ), 0);
    EXPECT_EQ(::posix_spawn_file_actions_destroy(&actions), 0);
    // Blocks until the child has ended; only then is its standard error complete.
    EXPECT_EQ(::waitpid(pid, &end.status, 0), pid);
    end.standard_error = read_file_if_present(error_file).value_or("");
    return end;
}

// A nonzero `signal` selects how the end is checked: {"fatal", 101, 0} must exit with status 101,
// while {"segv", 0, SIGSEGV} must be killed by that signal, its exit_status being ignored.
struct PanicCase {
    const char* scenario;
    int exit_status;  // or 0 when the child dies of `signal`
    int signal;
    // What "log.log", and its copy "crash.log", end with; empty: no log is written.
    std::string log_end;
    // Needs to occur somewhere in the child's standard error, as plain text and not as a pattern.
    std::string standard_error;

    friend void PrintTo(const PanicCase& c, std::ostream* out) { *out << c.scenario; }
};

// The start of a panic's line up to the message: the hook's own file and line, when present.
const std::string PANIC_LINE = " ERROR razuvod_lib::initialize::panic: [^\n]*panicked at ";
// Line and column are matched as any digits, so edits to the child's source do not break the
// cases.
const std::string FATAL_IN_CHILD = "[^\n]*panic_child\\.cpp:[0-9]+:[0-9]+:\ninvariant broken\n";

class PanicHook : public ::testing::TestWithParam<PanicCase> {
  protected:
    testing::TempDataHome home_;
};

TEST_P(PanicHook, LeavesTheLogWithItsCopyAndEndsTheProcess) {
    const PanicCase& c = GetParam();
    const ChildEnd end = run_child(c.scenario, home_.root());

    // WTERMSIG and WEXITSTATUS mean something only for the matching kind of end, so the kind is
    // asserted first.
    if (c.signal != 0) {
        ASSERT_TRUE(WIFSIGNALED(end.status)) << end.status;
        EXPECT_EQ(WTERMSIG(end.status), c.signal);
    } else {
        ASSERT_TRUE(WIFEXITED(end.status)) << end.status;
        EXPECT_EQ(WEXITSTATUS(end.status), c.exit_status);
    }
    EXPECT_THAT(end.standard_error, HasSubstr(c.standard_error));

    const std::optional<std::string> log = read_file_if_present(home_.app_data_dir() / "log.log");
    const std::optional<std::string> crash =
        read_file_if_present(home_.app_data_dir() / "crash.log");
    if (c.log_end.empty()) {
        EXPECT_EQ(log, std::nullopt);
        EXPECT_EQ(crash, std::nullopt);
        return;
    }
    ASSERT_TRUE(log);
    // The "$" ties the pattern to the end of the log: nothing may be logged after the panic.
    EXPECT_THAT(*log, ContainsRegex(c.log_end + "$"));
    EXPECT_EQ(crash, log);
}

// In "task_then_fatal" the child logs a "joined" line between its two panics, which the ".*"
// between the two patterns spans.
INSTANTIATE_TEST_SUITE_P(
    Panics, PanicHook,
    ::testing::Values(
        PanicCase{"fatal", 101, 0, PANIC_LINE + FATAL_IN_CHILD, "thread 'main' panicked at "},
        PanicCase{"task_then_fatal", 101, 0,
                  PANIC_LINE + "task \"worker\":\ntask failed\n.*" + PANIC_LINE + FATAL_IN_CHILD,
                  "thread 'worker' panicked at task \"worker\":\ntask failed\n"},
        PanicCase{"fatal_before_log", 101, 0, "", "panicked at "},
        PanicCase{"terminate", 101, 0,
                  PANIC_LINE + "std::terminate:\nterminate called without an active exception\n",
                  "panicked at std::terminate:\nterminate called without an active exception\n"},
        PanicCase{"segv", 0, SIGSEGV,
                  " ERROR razuvod_lib::initialize::panic: panicked at signal SIGSEGV:\n"
                  "Segmentation fault\n",
                  "panicked at signal SIGSEGV:\nSegmentation fault\n"},
        PanicCase{"segv_through_later_handler", 0, SIGSEGV,
                  "Z ERROR razuvod_lib::initialize::panic: panicked at signal SIGSEGV:\n"
                  "Segmentation fault\n",
                  "panicked at signal SIGSEGV:\nSegmentation fault\n"}),
    [](const auto& info) { return std::string(info.param.scenario); });

// The child calls setup_log() once on its normal way and again for this scenario. If the second
// call returned, the child would exit with 4 and not 101.
TEST(SetupLog, ASecondInstallationIsFatal) {
    testing::TempDataHome home;
    const ChildEnd end = run_child("second_setup", home.root());
    ASSERT_TRUE(WIFEXITED(end.status));
    EXPECT_EQ(WEXITSTATUS(end.status), 101);
    EXPECT_THAT(end.standard_error, HasSubstr("failed to set global default subscriber"));
}

}  // namespace
}  // namespace razuvod::app
