#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "shell/window_state.hpp"
#include "testing/temp_dir.hpp"

extern char** environ;

namespace razuvod::app::shell {
namespace {

namespace fs = std::filesystem;

struct Finished {
    int status = -1;
    std::string standard_error;
};

std::string read_text(const fs::path& path) {
    std::ifstream input(path, std::ios::binary);
    std::stringstream text;
    text << input.rdbuf();
    return text.str();
}

// Runs `program` with the test's environment and `extra` on top, waiting for it to end.
Finished run_program(const char* program, const std::vector<std::string>& extra,
                     const fs::path& scratch) {
    std::vector<std::string> variables(extra);
    for (char** entry = environ; *entry != nullptr; ++entry)
        variables.emplace_back(*entry);
    std::vector<char*> env;
    for (auto& variable : variables)
        env.push_back(variable.data());
    env.push_back(nullptr);

    const fs::path error_file = scratch / "stderr.txt";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, error_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    std::string name = "razuvod";
    char* argv[] = {name.data(), nullptr};
    pid_t pid = 0;
    Finished finished;
    if (posix_spawn(&pid, program, &actions, nullptr, argv, env.data()) == 0) {
        int status = 0;
        if (waitpid(pid, &status, 0) == pid && WIFEXITED(status)) {
            finished.status = WEXITSTATUS(status);
        }
    }
    posix_spawn_file_actions_destroy(&actions);
    finished.standard_error = read_text(error_file);
    return finished;
}

TEST(ProcessEntry, WorkerSwitchCountsEvenWhenEmpty) {
    // A worker whose parent has already gone makes its socket folder, serves nothing and ends.
    const pid_t parent = ::fork();
    ASSERT_GE(parent, 0);
    if (parent == 0) {
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(parent, &status, 0), parent);
    test_support::TempDir scratch;
    auto finished = run_program(
        RAZUVOD_APP,
        {"RAZUVOD_LLM_PROCESS_SERVER=", "RAZUVOD_LLM_PROCESS_CLIENT_PID=" + std::to_string(parent),
         "XDG_RUNTIME_DIR=" + scratch.path().string()},
        scratch.path());
    EXPECT_EQ(finished.status, 0) << finished.standard_error;
    EXPECT_TRUE(fs::is_directory(scratch.path() / "razuvod"));
}

TEST(ProcessEntry, ProgramWithoutItsStartPageEndsWithOneLine) {
    test_support::TempDir scratch;
    auto finished = run_program(RAZUVOD_NO_PAGE_APP, {}, scratch.path());
    EXPECT_EQ(finished.status, 101);
    EXPECT_EQ(finished.standard_error,
              "the generated shell context panicked during creation: no index.html\n");
}

// SIGTERM with the engine in its slot ends in the engine's orderly shutdown and status 0,
// through the page's close handling once it has loaded, through the end of the run before.
TEST(QuitSignal, ShutsTheEngineDownAndExitsWithZero) {
    if (std::getenv("DISPLAY") == nullptr)
        GTEST_SKIP() << "no display (scripts/test.sh starts Xvfb)";
    constexpr std::string_view WAITING = "Waiting for event loops to finish...";
    for (const char* when : {"at-start", "page-ready"}) {
        SCOPED_TRACE(when);
        test_support::TempDir scratch;
        fs::create_directory(scratch.path() / "run");
        auto finished = run_program(RAZUVOD_SHUTDOWN_APP,
                                    {"XDG_DATA_HOME=" + (scratch.path() / "data").string(),
                                     "XDG_RUNTIME_DIR=" + (scratch.path() / "run").string(),
                                     std::string("RAZUVOD_TEST_SIGTERM=") + when},
                                    scratch.path());
        EXPECT_EQ(finished.status, 0) << finished.standard_error;
        const std::string log = read_text(scratch.path() / "data" / "razuvod" / "log.log");
        const std::size_t at = log.find(WAITING);
        ASSERT_NE(at, std::string::npos) << log;
        EXPECT_EQ(log.find(WAITING, at + 1), std::string::npos) << log;
    }
}

// The application with the smoke page under the test display: the page reports each
// observation through the log command into a private data folder.
TEST(WindowSmoke, PageReachesTheHostAndTheShellKeepsItInBounds) {
    if (std::getenv("DISPLAY") == nullptr)
        GTEST_SKIP() << "no display (scripts/test.sh starts Xvfb)";
    test_support::TempDir scratch;
    fs::create_directory(scratch.path() / "run");
    auto finished = run_program(RAZUVOD_SMOKE_APP,
                                {"XDG_DATA_HOME=" + (scratch.path() / "data").string(),
                                 "XDG_RUNTIME_DIR=" + (scratch.path() / "run").string()},
                                scratch.path());
    EXPECT_EQ(finished.status, 0) << finished.standard_error;

    const std::string log = read_text(scratch.path() / "data" / "razuvod" / "log.log");
    const char* expected[] = {
        R"(smoke: get_version resolved "1.4.0 ( )",
        R"(smoke: task rejected {"type":"FeatureNotEnabled","details":"rag_sources_create_meeting_record_collection: retrieval sources is not built yet","message":"Feature is not enabled: rag_sources_create_meeting_record_collection: retrieval sources is not built yet"})",
        "smoke: csp default-src 'self'; img-src 'self' asset:; object-src 'none'; base-uri 'none'",
        R"(smoke: os resolved "linux")",
        R"(smoke: dialog resolved "/chosen/file.txt")",
        R"(smoke: unknown rejected "Command x not found")",
        R"(smoke: arguments rejected "invalid args `devMode` for command `settings_set_dev_mode`: command settings_set_dev_mode missing required key devMode")",
        // The second launch ended at once, and the first page went on.
        "smoke: event second launch 0",
        "smoke: asset inside loaded",
        "smoke: asset outside refused",
        "smoke: asset dot-dot refused",
        R"(smoke: new window "not allowed to open mailto:smoke@example.org\n")",
        "Refused navigation to https://example.org/",
        "smoke: close requested at razuvod://localhost/index.html",
    };
    std::size_t from = 0;
    for (const char* line : expected) {
        const std::size_t at = log.find(line, from);
        ASSERT_NE(at, std::string::npos) << "missing in order: " << line << "\n" << log;
        from = at;
    }
    // The new-window link never reached the web view's policy.
    EXPECT_EQ(log.find("Refused navigation to mailto:"), std::string::npos);
    // The page's policy forbids inline script.
    EXPECT_EQ(log.find("inline script ran"), std::string::npos);

    const auto states =
        load_window_states(scratch.path() / "data" / "razuvod" / std::string(WINDOW_STATE_FILE));
    ASSERT_TRUE(states.contains("main"));
    EXPECT_EQ(states.at("main").width, 800);
    EXPECT_EQ(states.at("main").height, 550);
}

}  // namespace
}  // namespace razuvod::app::shell
