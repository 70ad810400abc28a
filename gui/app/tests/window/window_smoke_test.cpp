/*
 * Runs whole programs as child processes and judges them from outside, by exit status, standard
 * error and the log file they leave behind. Each run gets a scratch folder, which the environment
 * variables passed to the child make its data or runtime folder where the test needs one. Pages
 * have no direct channel to the test: what they observe goes into the log, and the tests search
 * that text, often in order. Tests that need a window are skipped when no display is set.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "json/tree.hpp"
#include "shell/window_state.hpp"
#include "testing/temp_dir.hpp"

// POSIX leaves this declaration to the program; run_program copies the test's own environment from
// it.
extern char** environ;

namespace razuvod::app::shell {
namespace {

namespace fs = std::filesystem;

// The status stays -1 when the program could not be started, overran its time or was ended by a
// signal. Real exit statuses lie between 0 and 255, so -1 cannot be mistaken for one.
struct Finished {
    int status = -1;
    std::string standard_error;
};

// A file that is missing or cannot be opened reads as an empty string, so a program that wrote no
// log fails in the caller's search for a line instead of here.
std::string read_text(const fs::path& path) {
    std::ifstream input(path, std::ios::binary);
    std::stringstream text;
    text << input.rdbuf();
    return text.str();
}

// How long a program under test may run.
constexpr std::chrono::seconds PROGRAM_BOUND{180};

// Runs `program` with the test's environment and `extra` on top, waiting for it to end.
Finished run_program(const char* program, const std::vector<std::string>& extra,
                     const fs::path& scratch) {
    // The extra variables go in front because getenv in glibc returns the first match: an
    // XDG_DATA_HOME given by a test wins over an inherited one, though both stand in the block.
    // Appending them after the inherited ones would let the developer's real folders through.
    std::vector<std::string> variables(extra);
    for (char** entry = environ; *entry != nullptr; ++entry)
        variables.emplace_back(*entry);
    // These pointers lead into the strings of the vector above, so it must neither change nor go
    // out of scope until the program has been spawned. The closing null marks the end of the
    // block.
    std::vector<char*> env;
    for (auto& variable : variables)
        env.push_back(variable.data());
    env.push_back(nullptr);

    // Standard error goes to a file and not a pipe: nothing has to drain it while the program
    // runs, so a talkative program cannot block on a full pipe. The file can be read in one go
    // after the end.
    const fs::path error_file = scratch / "stderr.txt";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, error_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    // argv needs writable characters, hence a string and not a literal. The program sees this name
    // whichever executable is started.
    std::string name = "razuvod";
    char* argv[] = {name.data(), nullptr};
    pid_t pid = 0;
    Finished finished;
    if (posix_spawn(&pid, program, &actions, nullptr, argv, env.data()) == 0) {
        // A program that does not end within the bound is ended, and its status stays -1.
        const int process = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
        // A pidfd becomes readable when its process ends, which gives a wait with a time limit
        // that waitpid itself lacks. The limit is 180 × 1000 = 180000 ms. Without a pidfd the run
        // counts as overdue at once, so the program is killed and the waitpid below cannot block
        // without bound.
        pollfd ended{.fd = process, .events = POLLIN, .revents = 0};
        const bool in_time =
            process >= 0 && ::poll(&ended, 1, static_cast<int>(PROGRAM_BOUND.count() * 1000)) == 1;
        if (!in_time)
            ::kill(pid, SIGKILL);
        if (process >= 0)
            ::close(process);
        int status = 0;
        // The wait is needed after a kill too, or the child would remain a zombie. A program that
        // ends by itself between the timeout and the kill still keeps -1, because in_time is
        // already false.
        if (waitpid(pid, &status, 0) == pid && in_time && WIFEXITED(status)) {
            finished.status = WEXITSTATUS(status);
        }
    }
    // The actions are released whether or not the spawn succeeded; the file is read last, when the
    // program has finished writing to it.
    posix_spawn_file_actions_destroy(&actions);
    finished.standard_error = read_text(error_file);
    return finished;
}

// The switch variable is passed with nothing after its equals sign, so being set must be enough to
// start the worker. The status and the folder together tell this from a normal start: the folder
// shows that the worker got as far as preparing its socket's place.
TEST(ProcessEntry, WorkerSwitchCountsEvenWhenEmpty) {
    // A worker whose parent has already gone makes its socket folder, serves nothing and ends.
    const pid_t parent = ::fork();
    // Both sides of the fork pass this check, since the child sees 0. The child then leaves
    // through _exit, which skips the exit handlers and the stdio buffers it inherited from the
    // test process; a plain exit could print buffered test output twice.
    ASSERT_GE(parent, 0);
    if (parent == 0) {
        ::_exit(0);
    }
    // Collecting the child is part of the set-up: until it is waited for, an ended process remains
    // a zombie and its pid still exists. After this the number stands for a parent that is gone.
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

// The whole of standard error is compared, not searched, so a second line or a warning from a
// library fails the test as surely as a wrong message. The status has to match as well.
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
    // The program inherits the display through run_program, which copies this process's
    // environment, so a window can open just where the test itself has one.
    if (std::getenv("DISPLAY") == nullptr)
        GTEST_SKIP() << "no display (scripts/test.sh starts Xvfb)";
    constexpr std::string_view WAITING = "Waiting for event loops to finish...";
    for (const char* when : {"at-start", "page-ready"}) {
        SCOPED_TRACE(when);
        test_support::TempDir scratch;
        // The runtime folder is made here, before the start. The data folder is only named: the
        // log read below exists because the program created the path to it.
        fs::create_directory(scratch.path() / "run");
        auto finished = run_program(RAZUVOD_SHUTDOWN_APP,
                                    {"XDG_DATA_HOME=" + (scratch.path() / "data").string(),
                                     "XDG_RUNTIME_DIR=" + (scratch.path() / "run").string(),
                                     std::string("RAZUVOD_TEST_SIGTERM=") + when},
                                    scratch.path());
        EXPECT_EQ(finished.status, 0) << finished.standard_error;
        const std::string log = read_text(scratch.path() / "data" / "razuvod" / "log.log");
        // The message must be found once and not again from the next character on. A shutdown that
        // ran twice, say from the signal and again from the end of the run, would leave two and
        // fail.
        const std::size_t at = log.find(WAITING);
        ASSERT_NE(at, std::string::npos) << log;
        EXPECT_EQ(log.find(WAITING, at + 1), std::string::npos) << log;
    }
}

// However the application is told to quit, before its page or through the page's close
// handling, no thread of the runtime runs on when the run has ended and the process exits:
// the settings writer, the blocking pool and every task have ended. Three rounds of both.
TEST(QuitSignal, NoThreadOfTheApplicationRunsWhenItsProcessExits) {
    // The variable set below makes the program print, after its run has returned, the names of the
    // threads left, in square brackets.
    if (std::getenv("DISPLAY") == nullptr)
        GTEST_SKIP() << "no display (scripts/test.sh starts Xvfb)";
    constexpr int ROUNDS = 3;
    for (int round = 0; round < ROUNDS; ++round) {
        for (const char* when : {"at-start", "page-ready"}) {
            // The label names both the moment of the signal and the round, so a failure that comes
            // up in just one of the six runs can be placed.
            SCOPED_TRACE(std::string(when) + ", round " + std::to_string(round));
            test_support::TempDir scratch;
            fs::create_directory(scratch.path() / "run");
            auto finished = run_program(
                RAZUVOD_SHUTDOWN_APP,
                {"XDG_DATA_HOME=" + (scratch.path() / "data").string(),
                 "XDG_RUNTIME_DIR=" + (scratch.path() / "run").string(),
                 std::string("RAZUVOD_TEST_SIGTERM=") + when, "RAZUVOD_TEST_THREADS_AT_EXIT=1"},
                scratch.path());
            EXPECT_EQ(finished.status, 0) << finished.standard_error;
            // Empty brackets mean that no thread was left; a leftover would put its name between
            // them. The text is searched for and not compared whole, which leaves room for other
            // output on standard error.
            EXPECT_NE(finished.standard_error.find("threads at exit: []\n"), std::string::npos)
                << finished.standard_error;
            // The program's own log is checked as well: its warning about threads at exit must be
            // absent.
            const std::string log = read_text(scratch.path() / "data" / "razuvod" / "log.log");
            EXPECT_EQ(log.find("Threads still running at exit"), std::string::npos) << log;
        }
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
    // Not fatal, so after a bad status the log is still searched, and the first missing line tells
    // how far the page came.
    EXPECT_EQ(finished.status, 0) << finished.standard_error;

    const std::string log = read_text(scratch.path() / "data" / "razuvod" / "log.log");
    // Each entry is a piece of a log line, in the order the page reports. The first one stops
    // after the opening parenthesis, because the raw string ends at the first parenthesis followed
    // by a quote, so the rest of the version text is left open. The chosen path, the second launch
    // and the asset sizes match what the smoke program sets up: a scripted file answer, a spawned
    // copy of itself, a 1×1 PNG and a 5×3 JPEG.
    const char* expected[] = {
        R"(smoke: get_version resolved "1.4.0 ( )",
        R"(smoke: task rejected {"type":"SessionNotFound","message":"Session not found"})",
        "smoke: csp default-src 'self'; img-src 'self' asset:; object-src 'none'; base-uri 'none'",
        R"(smoke: os resolved "linux")",
        R"(smoke: dialog resolved "/chosen/file.txt")",
        R"(smoke: unknown rejected "Command x not found")",
        R"(smoke: arguments rejected "invalid args `devMode` for command `settings_set_dev_mode`: command settings_set_dev_mode missing required key devMode")",
        // The second launch ended at once, and the first page went on.
        "smoke: event second launch 0",
        "smoke: asset inside loaded 1x1",
        "smoke: asset outside refused",
        "smoke: asset dot-dot refused",
        // Served in pieces: whole and in order, never copied whole into the program's memory.
        "smoke: asset large loaded 5x3",
        R"(smoke: new window {"type":"Other","details":"not allowed to open mailto:smoke@example.org","message":"not allowed to open mailto:smoke@example.org"})",
        "Refused navigation to https://example.org/",
        "smoke: close requested at razuvod://localhost/index.html",
    };
    // Each search starts where the last match began, which enforces the order while other log
    // lines may stand in between. A line that is present but too early counts as missing.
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

    // The window's state must have been saved by the time the program ended. The fatal check on
    // the key comes first because the lookups after it need the entry to exist.
    const auto states =
        load_window_states(scratch.path() / "data" / "razuvod" / std::string(WINDOW_STATE_FILE));
    ASSERT_TRUE(states.contains("main"));
    EXPECT_EQ(states.at("main").width, 800);
    EXPECT_EQ(states.at("main").height, 550);
}

// A plugin call the page makes and what the page receives for it.
struct PluginCall {
    // The name goes to the page as it stands, the arguments are parsed as JSON before they are
    // sent, and the answer is compared character by character. A JSON string therefore needs its
    // own quotes inside the C++ literal, as in R"("yes")".
    const char* cmd;
    const char* args;    // JSON text
    const char* answer;  // "resolved …" or "rejected …", the value as JSON text
};

// The answers the page of the plugin-calls program reports for `calls`, one per call, in order;
// fewer when the program ended early. The run's status and log are kept in `finished`.
std::vector<std::string> plugin_call_answers(const std::vector<PluginCall>& calls,
                                             const std::vector<std::string>& extra,
                                             Finished& finished, std::string& log) {
    // Builds the list the page fetches: a call with command plugin:event|emit and arguments 5
    // becomes the pair ["plugin:event|emit",5]. Parsing the arguments first keeps the 5 a number;
    // passing the text itself would send the string "5".
    json::Tree table = json::Tree::array();
    for (const auto& call : calls)
        table.push_back(json::Tree::array({call.cmd, json::Tree::parse(call.args)}));
    test_support::TempDir scratch;
    fs::create_directory(scratch.path() / "run");
    std::vector<std::string> environment = {"XDG_DATA_HOME=" + (scratch.path() / "data").string(),
                                            "XDG_RUNTIME_DIR=" + (scratch.path() / "run").string(),
                                            "RAZUVOD_TEST_CALLS=" + table.dump()};
    // The extra variables come after the ones set here, and the first of two equal names wins, so
    // they can add settings but not replace the folders or the call list.
    environment.insert(environment.end(), extra.begin(), extra.end());
    finished = run_program(RAZUVOD_PLUGIN_CALLS_APP, environment, scratch.path());
    log = read_text(scratch.path() / "data" / "razuvod" / "log.log");

    std::vector<std::string> answers;
    for (std::size_t index = 0; index < calls.size(); ++index) {
        // The space after the number is part of the mark: "calls: 1 " does not match the report of
        // call 10, which reads "calls: 10 ".
        const std::string mark = "calls: " + std::to_string(index) + " ";
        const std::size_t at = log.find(mark);
        // Stopping at the first gap keeps each answer at the index of its call. Skipping the gap
        // would shift the later answers and blame the wrong calls.
        if (at == std::string::npos)
            break;
        const std::size_t begin = at + mark.size();
        // The answer runs to the end of its log line, so it must not hold a raw line break. If the
        // log ends without one, the oversized length is cut by substr and the rest of the text is
        // taken.
        answers.push_back(log.substr(begin, log.find('\n', begin) - begin));
    }
    return answers;
}

// Every plugin command with arguments that are not an object, members of the wrong type and
// required members missing: each call is rejected with the reason, nothing of it runs, and the
// application answers the next call and closes normally afterwards.
TEST(WindowPlugins, MalformedCallsAreRejectedAndTheApplicationRunsOn) {
    if (std::getenv("DISPLAY") == nullptr)
        GTEST_SKIP() << "no display (scripts/test.sh starts Xvfb)";
    // The answers are raw strings that hold JSON text, so the \" inside them is two characters the
    // page really reports. The number 4294967296 is 2^32, a whole number too large for i32, and so
    // it gets "invalid value" where 1.5 gets "invalid type". The log plugin differs from the
    // others: its errors name the command log, and arguments that are no object are reported as a
    // missing level.
    const std::vector<PluginCall> calls = {
        {"plugin:event|emit", "5",
         R"(rejected "invalid args for command `plugin:event|emit`: invalid type: integer `5`, expected an object")"},
        {"plugin:event|emit", R"({"event": 7})",
         R"(rejected "invalid args `event` for command `plugin:event|emit`: invalid type: integer `7`, expected a string")"},
        {"plugin:event|emit", R"({"payload": null})",
         R"(rejected "invalid args `event` for command `plugin:event|emit`: command plugin:event|emit missing required key event")"},
        {"plugin:window|hold_close", R"("yes")",
         R"(rejected "invalid args for command `plugin:window|hold_close`: invalid type: string \"yes\", expected an object")"},
        {"plugin:window|hold_close", R"({"held": "yes"})",
         R"(rejected "invalid args `held` for command `plugin:window|hold_close`: invalid type: string \"yes\", expected a boolean")"},
        {"plugin:window|hold_close", "{}",
         R"(rejected "invalid args `held` for command `plugin:window|hold_close`: command plugin:window|hold_close missing required key held")"},
        {"plugin:process|exit", "[0]",
         R"(rejected "invalid args for command `plugin:process|exit`: invalid type: sequence, expected an object")"},
        {"plugin:process|exit", R"({"code": "0"})",
         R"(rejected "invalid args `code` for command `plugin:process|exit`: invalid type: string \"0\", expected i32")"},
        {"plugin:process|exit", R"({"code": 1.5})",
         R"(rejected "invalid args `code` for command `plugin:process|exit`: invalid type: floating point `1.5`, expected i32")"},
        {"plugin:process|exit", R"({"code": 4294967296})",
         R"(rejected "invalid args `code` for command `plugin:process|exit`: invalid value: integer `4294967296`, expected i32")"},
        {"plugin:process|exit", "{}",
         R"(rejected "invalid args `code` for command `plugin:process|exit`: command plugin:process|exit missing required key code")"},
        {"plugin:process|restart", "null",
         R"(rejected "invalid args for command `plugin:process|restart`: invalid type: null, expected an object")"},
        {"plugin:dialog|message", "true",
         R"(rejected "invalid args for command `plugin:dialog|message`: invalid type: boolean `true`, expected an object")"},
        {"plugin:dialog|message", R"({"message": 1})",
         R"(rejected "invalid args `message` for command `plugin:dialog|message`: invalid type: integer `1`, expected a string")"},
        {"plugin:dialog|message", R"({"message": "m", "kind": 3})",
         R"(rejected "invalid args `kind` for command `plugin:dialog|message`: invalid type: integer `3`, expected a string")"},
        {"plugin:dialog|message", R"({"title": "t"})",
         R"(rejected "invalid args `message` for command `plugin:dialog|message`: command plugin:dialog|message missing required key message")"},
        {"plugin:dialog|ask", "[]",
         R"(rejected "invalid args for command `plugin:dialog|ask`: invalid type: sequence, expected an object")"},
        {"plugin:dialog|ask", R"({"message": "m", "okLabel": false})",
         R"(rejected "invalid args `okLabel` for command `plugin:dialog|ask`: invalid type: boolean `false`, expected a string")"},
        {"plugin:dialog|ask", R"({"message": "m", "cancelLabel": []})",
         R"(rejected "invalid args `cancelLabel` for command `plugin:dialog|ask`: invalid type: sequence, expected a string")"},
        {"plugin:dialog|ask", "{}",
         R"(rejected "invalid args `message` for command `plugin:dialog|ask`: command plugin:dialog|ask missing required key message")"},
        {"plugin:dialog|open", "1",
         R"(rejected "invalid args for command `plugin:dialog|open`: invalid type: integer `1`, expected an object")"},
        {"plugin:dialog|open", R"({"directory": "yes"})",
         R"(rejected "invalid args `directory` for command `plugin:dialog|open`: invalid type: string \"yes\", expected a boolean")"},
        {"plugin:dialog|open", R"({"multiple": 1})",
         R"(rejected "invalid args `multiple` for command `plugin:dialog|open`: invalid type: integer `1`, expected a boolean")"},
        {"plugin:dialog|open", R"({"title": {}})",
         R"(rejected "invalid args `title` for command `plugin:dialog|open`: invalid type: map, expected a string")"},
        {"plugin:dialog|save", R"("x")",
         R"(rejected "invalid args for command `plugin:dialog|save`: invalid type: string \"x\", expected an object")"},
        {"plugin:dialog|save", R"({"defaultPath": 5})",
         R"(rejected "invalid args `defaultPath` for command `plugin:dialog|save`: invalid type: integer `5`, expected a string")"},
        {"plugin:os|platform", "5",
         R"(rejected "invalid args for command `plugin:os|platform`: invalid type: integer `5`, expected an object")"},
        {"plugin:os|family", "[]",
         R"(rejected "invalid args for command `plugin:os|family`: invalid type: sequence, expected an object")"},
        {"plugin:os|os_type", "null",
         R"(rejected "invalid args for command `plugin:os|os_type`: invalid type: null, expected an object")"},
        {"plugin:os|version", "true",
         R"(rejected "invalid args for command `plugin:os|version`: invalid type: boolean `true`, expected an object")"},
        {"plugin:os|arch", R"("x")",
         R"(rejected "invalid args for command `plugin:os|arch`: invalid type: string \"x\", expected an object")"},
        {"plugin:os|hostname", "0",
         R"(rejected "invalid args for command `plugin:os|hostname`: invalid type: integer `0`, expected an object")"},
        {"plugin:os|kernel_version", "[1]",
         R"(rejected "invalid args for command `plugin:os|kernel_version`: invalid type: sequence, expected an object")"},
        {"plugin:opener|open_url", "[]",
         R"(rejected "invalid args for command `plugin:opener|open_url`: invalid type: sequence, expected an object")"},
        {"plugin:opener|open_url", R"({"url": 1})",
         R"(rejected "invalid args `url` for command `plugin:opener|open_url`: invalid type: integer `1`, expected a string")"},
        {"plugin:opener|open_url", "{}",
         R"(rejected "invalid args `url` for command `plugin:opener|open_url`: command plugin:opener|open_url missing required key url")"},
        {"plugin:opener|open_path", R"("/tmp")",
         R"(rejected "invalid args for command `plugin:opener|open_path`: invalid type: string \"/tmp\", expected an object")"},
        {"plugin:opener|open_path", R"({"path": false})",
         R"(rejected "invalid args `path` for command `plugin:opener|open_path`: invalid type: boolean `false`, expected a string")"},
        {"plugin:opener|open_path", R"({"url": "/tmp"})",
         R"(rejected "invalid args `path` for command `plugin:opener|open_path`: command plugin:opener|open_path missing required key path")"},
        {"plugin:log|log", "5",
         R"(rejected "invalid args `level` for command `log`: command log missing required key level")"},
        {"plugin:log|log", R"({"level": "3", "message": "m"})",
         R"(rejected "invalid args `level` for command `log`: invalid type: string \"3\", expected u16")"},
        {"plugin:log|log", R"({"level": 3})",
         R"(rejected "invalid args `message` for command `log`: command log missing required key message")"},
        // The application still answers, and the page can still hold its close requests.
        {"plugin:os|platform", "{}", R"(resolved "linux")"},
        {"plugin:window|hold_close", R"({"held": false})", "resolved null"},
    };
    Finished finished;
    std::string log;
    const auto answers = plugin_call_answers(calls, {}, finished, log);
    EXPECT_EQ(finished.status, 0) << finished.standard_error;
    // Fatal, because the loop below indexes the answers by call; a program that stopped early
    // would otherwise be read past the end.
    ASSERT_EQ(answers.size(), calls.size()) << log;
    for (std::size_t index = 0; index < calls.size(); ++index) {
        EXPECT_EQ(answers[index], calls[index].answer)
            << index << ": " << calls[index].cmd << " " << calls[index].args;
    }
    // The page's closing line shows that it got through the whole list, beyond the last answer.
    EXPECT_NE(log.find("calls: done"), std::string::npos) << log;
}

// Answers travel to the page as text: a command's result, its decoding failure and the refusal
// of a name outside the table reach the page unchanged, whatever characters they hold.
TEST(PageAnswers, ResultsAndRejectionsReachThePageUnchanged) {
    if (std::getenv("DISPLAY") == nullptr)
        GTEST_SKIP() << "no display (scripts/test.sh starts Xvfb)";
    // The last name holds Japanese text, quotes, a real tab and a backslash. In the expected
    // answer the tab appears as the two characters \t and the backslash is doubled, because the
    // page reports the message as JSON text: one layer of escaping too many or too few would break
    // the match.
    const std::vector<PluginCall> calls = {
        {"settings_is_dev_mode", "{}", "resolved false"},
        {"settings_set_dev_mode", "{}",
         R"(rejected "invalid args `devMode` for command `settings_set_dev_mode`: command settings_set_dev_mode missing required key devMode")"},
        {"未知の\"コマンド\"\t\\", "{}", R"(rejected "Command 未知の\"コマンド\"\t\\ not found")"},
    };
    Finished finished;
    std::string log;
    const auto answers = plugin_call_answers(calls, {}, finished, log);
    EXPECT_EQ(finished.status, 0) << finished.standard_error;
    ASSERT_EQ(answers.size(), calls.size()) << log;
    for (std::size_t index = 0; index < calls.size(); ++index)
        EXPECT_EQ(answers[index], calls[index].answer) << index << ": " << calls[index].cmd;
}

// Where the only GL is Mesa's software rasteriser, the page paints without GPU rendering
// threads: the choice is made once, before the page loads, and logged; the page's process runs
// the page without WebKit's GPU painting and compositing threads or the rasteriser's own.
TEST(WindowPainting, ASoftwareRasteriserIsPaintedWithoutGpuThreads) {
    if (std::getenv("DISPLAY") == nullptr)
        GTEST_SKIP() << "no display (scripts/test.sh starts Xvfb)";
    // The text starts at the colon, so what the log puts before it is left open and the test does
    // not depend on the name of the rasteriser.
    constexpr std::string_view CHOICE =
        ": a software rasteriser; the page paints without GPU rendering threads";
    test_support::TempDir scratch;
    fs::create_directory(scratch.path() / "run");
    // The page-deaths program is used because it logs the thread names of the page's process just
    // before killing it. LIBGL_ALWAYS_SOFTWARE makes Mesa choose a software rasteriser even on a
    // machine with a GPU, and the answer "quit" ends the run at the first question.
    auto finished = run_program(RAZUVOD_PAGE_DEATHS_APP,
                                {"XDG_DATA_HOME=" + (scratch.path() / "data").string(),
                                 "XDG_RUNTIME_DIR=" + (scratch.path() / "run").string(),
                                 "LIBGL_ALWAYS_SOFTWARE=1", "RAZUVOD_TEST_DIALOG_ANSWERS=quit"},
                                scratch.path());
    EXPECT_EQ(finished.status, 0) << finished.standard_error;
    const std::string log = read_text(scratch.path() / "data" / "razuvod" / "log.log");
    const std::size_t at = log.find(CHOICE);
    ASSERT_NE(at, std::string::npos) << log;
    // The page is loaded several times in this run, since its process keeps being killed, yet the
    // choice may be logged just once.
    EXPECT_EQ(log.find(CHOICE, at + 1), std::string::npos) << log;
    constexpr std::string_view THREADS = "page threads: ";
    const std::size_t threads_at = log.find(THREADS);
    ASSERT_NE(threads_at, std::string::npos) << log;
    // The first thread list is written after a page has loaded, so a choice that stands before it
    // in the log was made in time.
    EXPECT_LT(at, threads_at);
    const std::size_t from = threads_at + THREADS.size();
    const std::string threads = log.substr(from, log.find('\n', from) - from);
    // Linux keeps 15 characters of a thread's name, so ThreadedCompositor is looked for both as
    // its first 15 characters and as its last 15. The whole name could not match.
    for (const char* gpu_thread :
         {"SkiaGPUWorker", "ThreadedComposi", "eadedCompositor", "llvmpipe"})
        EXPECT_EQ(threads.find(gpu_thread), std::string::npos) << threads;
    // Guards the searches above, which would pass on an empty list: the name of the page's
    // process, also cut to 15 characters, must be there.
    EXPECT_NE(threads.find("WebKitWebProces"), std::string::npos) << threads;
}

// A page whose process dies each time it has loaded is loaded again after waits that grow;
// the fourth death in a short time brings the question instead. Asked to try again, the shell
// loads the page and counts afresh; asked to quit, it finishes every recording through the
// engine's shutdown and exits with status 0.
TEST(PageDeaths, ReloadsBackOffAndThenThePersonChooses) {
    if (std::getenv("DISPLAY") == nullptr)
        GTEST_SKIP() << "no display (scripts/test.sh starts Xvfb)";
    // One round from a fresh count to the question, four deaths long. The line break in the first
    // entry matters: it marks the reload without a wait, as the later lines go on with "in 1000
    // ms" and "in 2000 ms". The last entry is the start of the message that the logging dialog
    // writes.
    const std::vector<std::string> cycle = {
        "The page's process ended (it crashed); loading the page again\n",
        "The page's process ended (it crashed); loading the page again in 1000 ms",
        "The page's process ended (it crashed); loading the page again in 2000 ms",
        "The page's process ended (it crashed), the 4th time within 120 s; asking what to do",
        "dialog: ウィンドウに画面を表示できません。",
    };
    // The answers are used up one per question. With "again,quit" the first question reloads the
    // page and the second ends the run, so the page's process dies eight times in all.
    const struct {
        const char* answers;
        int questions;
    } cases[] = {{"quit", 1}, {"again,quit", 2}};
    for (const auto& [answers, questions] : cases) {
        SCOPED_TRACE(answers);
        test_support::TempDir scratch;
        fs::create_directory(scratch.path() / "run");
        auto finished = run_program(RAZUVOD_PAGE_DEATHS_APP,
                                    {"XDG_DATA_HOME=" + (scratch.path() / "data").string(),
                                     "XDG_RUNTIME_DIR=" + (scratch.path() / "run").string(),
                                     std::string("RAZUVOD_TEST_DIALOG_ANSWERS=") + answers},
                                    scratch.path());
        EXPECT_EQ(finished.status, 0) << finished.standard_error;
        const std::string log = read_text(scratch.path() / "data" / "razuvod" / "log.log");
        std::vector<std::string> expected;
        for (int question = 0; question < questions; ++question) {
            // The retry line belongs between two rounds. One question gives 5 + 3 = 8 expected
            // lines, two give 5 + 1 + 5 + 3 = 14. That the second round begins with the immediate
            // reload again shows that the count was reset.
            if (question > 0)
                expected.push_back("Loading the page again, as asked");
            expected.insert(expected.end(), cycle.begin(), cycle.end());
        }
        // The two button labels are logged in brackets after the message, on the same line, with
        // the quitting one first.
        expected.push_back("[録音を保存して終了 / もう一度表示する]");
        expected.push_back("Quitting without the page: the page's process kept ending");
        expected.push_back("Waiting for event loops to finish...");
        std::size_t from = 0;
        for (const std::string& line : expected) {
            const std::size_t at = log.find(line, from);
            ASSERT_NE(at, std::string::npos) << "missing in order: " << line << "\n" << log;
            // The search moves on by the matched text and not by the whole log line, because the
            // labels follow the dialog's message on one line and would otherwise be skipped.
            from = at + line.size();
        }
    }
}

// A link or path outside the open scope reaches the page as a command's failure, its kind and
// message, never the error stack with its locations or backtrace; the log keeps the stack.
TEST(WindowPlugins, OpenerRefusalReachesThePageAsACommandError) {
    if (std::getenv("DISPLAY") == nullptr)
        GTEST_SKIP() << "no display (scripts/test.sh starts Xvfb)";
    const std::vector<PluginCall> calls = {
        {"plugin:opener|open_url", R"({"url": "mailto:smoke@example.org"})",
         R"(rejected {"type":"Other","details":"not allowed to open mailto:smoke@example.org","message":"not allowed to open mailto:smoke@example.org"})"},
        {"plugin:opener|open_path", R"({"path": "/no/such/file.txt"})",
         R"(rejected {"type":"Other","details":"not allowed to open /no/such/file.txt","message":"not allowed to open /no/such/file.txt"})"},
    };
    // Both settings must give the page the same answers, so turning backtraces on may change what
    // is logged but not what the page is told.
    for (const char* backtrace : {"RAZUVOD_BACKTRACE=0", "RAZUVOD_BACKTRACE=1"}) {
        SCOPED_TRACE(backtrace);
        Finished finished;
        std::string log;
        const auto answers = plugin_call_answers(calls, {backtrace}, finished, log);
        EXPECT_EQ(finished.status, 0) << finished.standard_error;
        ASSERT_EQ(answers.size(), calls.size()) << log;
        // Equality with the complete JSON object is what keeps the stack out: an extra member or a
        // location appended to the message would fail here.
        for (std::size_t index = 0; index < calls.size(); ++index)
            EXPECT_EQ(answers[index], calls[index].answer) << calls[index].args;
        // The inner error's own name appears in the log and in neither expected answer, which
        // shows that the detail was kept on the program's side.
        EXPECT_NE(log.find(R"(OpenRefused("mailto:smoke@example.org"))"), std::string::npos) << log;
    }
}

}  // namespace
}  // namespace razuvod::app::shell
