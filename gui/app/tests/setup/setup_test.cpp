/*
 * Tests the application's set-up from the outside and its step runner from within. The process
 * tests start a helper program for a named scenario, wait for it to end, then judge it by its exit
 * status, the dialogs it recorded and the log, crash and database files in its data folder. Each
 * faked step logs its number, which is how the order of steps and the point where they stopped are
 * read back. The remaining tests call the step runner and the build line directly, without a
 * child.
 */
#include "setup/mod.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "../settings/settings_test_support.hpp"
#include "error/error.hpp"
#include "setup/build_line.hpp"
#include "sqlite/connection.hpp"
#include "sqlite/migrations.hpp"
#include "testing/ok.hpp"
#include "testing/temp_dir.hpp"

// POSIX leaves it to the program to declare this variable.
extern char** environ;

namespace razuvod::app {
namespace {

namespace fs = std::filesystem;
using test_support::ok;
using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using testing::read_file;
using ::testing::StartsWith;

// Text that ends in the separator yields no empty last part, so "a|b|" split at '|' gives "a" and
// "b". Empty text gives no parts, while an empty part in the middle is kept.
std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::stringstream in(text);
    for (std::string part; std::getline(in, part, separator);) {
        parts.push_back(part);
    }
    return parts;
}

// The set-up run in a child process with XDG_DATA_HOME in a temporary folder.
class SetupProcess : public ::testing::Test {
  protected:
    // What is left of a finished child: its status and the two files it wrote, already split into
    // records and lines.
    struct End {
        int status = -1;  // the exit status, or -1 when the child did not exit
        std::vector<std::string> dialogs;
        std::vector<std::string> log_lines;
    };

    // The scenario is taken by value because the argument array needs writable characters.
    // Everything is read only after the child has ended, so the files are complete.
    End run_setup(std::string scenario) {
        const std::string dialogs_file = (home_.path() / "dialogs").string();
        // The environment array below points into this string, so it must live until the child has
        // been spawned.
        const std::string data_home = "XDG_DATA_HOME=" + home_.path().string();
        std::vector<char*> environment;
        for (char** entry = environ; *entry != nullptr; ++entry) {
            // An inherited value is left out so that the variable occurs once; with two entries
            // the child could pick up the user's real data folder.
            if (!std::string_view(*entry).starts_with("XDG_DATA_HOME=")) {
                environment.push_back(*entry);
            }
        }
        environment.push_back(const_cast<char*>(data_home.c_str()));
        // Both the environment and the argument array must end in a null pointer.
        environment.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        EXPECT_EQ(::posix_spawn_file_actions_init(&actions), 0);
        // Sends the child's error output to /dev/null, so messages of the scenarios that fail on
        // purpose do not mix with the test's own.
        EXPECT_EQ(
            ::posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0),
            0);
        std::string program = RAZUVOD_SETUP_CHILD;
        std::string dialogs_argument = dialogs_file;
        char* argv[] = {program.data(), scenario.data(), dialogs_argument.data(), nullptr};
        pid_t pid = 0;
        // The program is given by its path, as posix_spawn does not search PATH.
        EXPECT_EQ(::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environment.data()),
                  0);
        EXPECT_EQ(::posix_spawn_file_actions_destroy(&actions), 0);
        int status = 0;
        EXPECT_EQ(::waitpid(pid, &status, 0), pid);
        // A child ended by a signal has no exit status and gives -1, which no test expects. The
        // dialogs file is created by the first dialog, so it does not exist when none was shown.
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1,
                split(read_file(dialogs_file), '\x1e'), split(read_file(data() / "log.log"), '\n')};
    }

    fs::path data() const { return home_.path() / "razuvod"; }

    // The steps the fakes logged, in order.
    static std::vector<std::string> steps(const std::vector<std::string>& log_lines) {
        std::vector<std::string> ran;
        // The number must end the line, so an error text such as "step 12 failed" is not taken for
        // a step that ran. The group keeps just "step 12" for the comparison.
        const std::regex step("razuvod_lib::setup_child: \\S+: (step [0-9]+)$");
        for (const auto& line : log_lines) {
            std::smatch found;
            if (std::regex_search(line, found, step)) {
                ran.push_back(found[1]);
            }
        }
        return ran;
    }

    // A chat database written by a newer version of the program.
    void write_too_new_chat_database() {
        fs::create_directories(data());
        auto connection = ok(sqlite::Connection::open(data() / "rag_chat.db"));
        // The child's schema knows version 1 only, so 9 makes it ask the question.
        ok(connection.execute_batch("CREATE TABLE future (id INTEGER); PRAGMA user_version = 9"));
    }

    test_support::TempDir home_{"razuvod-setup"};
};

// The chat database is opened between steps 10 and 11, as the test that quits there shows. Moving
// a step in the set-up means changing this list.
const std::vector<std::string> EVERY_STEP = {"step 9",  "step 10", "step 11", "step 12", "step 13",
                                             "step 14", "step 15", "step 16", "step 17", "step 18",
                                             "step 19", "step 20", "step 21", "step 22"};

TEST_F(SetupProcess, RunsEveryStepInOrderAndEndsWithApplicationStarted) {
    const End end = run_setup("start");

    // The helper returns 7 when the application would go on starting, which sets this apart from
    // the 0 of a quiet quit.
    EXPECT_EQ(end.status, 7);
    EXPECT_THAT(end.dialogs, IsEmpty());
    EXPECT_EQ(steps(end.log_lines), EVERY_STEP);
    ASSERT_FALSE(end.log_lines.empty());
    // Taken from the last line, so nothing may be logged after the start is announced.
    EXPECT_THAT(end.log_lines.back(), HasSubstr(" INFO razuvod_lib::initialize: "));
    EXPECT_THAT(end.log_lines.back(), EndsWith(": Application started"));
    const std::string log = read_file(data() / "log.log");
    EXPECT_THAT(log, HasSubstr(": " + build_line() + "\n"));
    EXPECT_THAT(log, HasSubstr(": razuvod-engine 1.4.0\n"));
    EXPECT_TRUE(fs::exists(data() / "rag_chat.db"));
}

// Step 12 is in the list because the fake logs its number before it fails; what must be absent is
// step 13 and later.
TEST_F(SetupProcess, FirstFatalFailureShowsOneDialogStopsAndEndsWithStatus101) {
    const End end = run_setup("engine_fails");

    EXPECT_EQ(end.status, 101);
    ASSERT_EQ(end.dialogs.size(), 1U);
    EXPECT_THAT(end.dialogs[0], StartsWith("Razuvod|起動中にエラーが発生しました。\n"));
    EXPECT_THAT(end.dialogs[0], HasSubstr("step 12 failed"));
    EXPECT_THAT(end.dialogs[0], EndsWith("\n詳細についてはログファイルをご確認ください。"));
    EXPECT_THAT(steps(end.log_lines), ElementsAre("step 9", "step 10", "step 11", "step 12"));
    const std::string log = read_file(data() / "log.log");
    EXPECT_THAT(log, HasSubstr(" ERROR razuvod_lib::initialize: "));
    EXPECT_THAT(log, HasSubstr(": Error while setting up application: "));
    EXPECT_THAT(log, Not(HasSubstr("Application started")));
    // The same failure has to reach three places: the dialog, the log and this crash file.
    const std::string crash = read_file(data() / "crash.log");
    EXPECT_THAT(crash, HasSubstr("error while running the application: "));
    EXPECT_THAT(crash, HasSubstr("step 12 failed"));
}

// Steps 20 and 22 return errors here, yet steps 21 and 22 still run and the start is announced as
// usual.
TEST_F(SetupProcess, FailuresOfWindowFitAndQuitItemAreIgnored) {
    const End end = run_setup("window_steps_fail");

    EXPECT_EQ(end.status, 7);
    EXPECT_THAT(end.dialogs, IsEmpty());
    EXPECT_EQ(steps(end.log_lines), EVERY_STEP);
    EXPECT_THAT(end.log_lines.back(), EndsWith(": Application started"));
    EXPECT_THAT(read_file(data() / "log.log"), Not(HasSubstr("Error while setting up")));
}

TEST_F(SetupProcess, QuittingOverTooNewChatDatabaseEndsWithStatus0AndChangesNothing) {
    write_too_new_chat_database();
    // The connection that wrote the database is closed by now, so the bytes read are the ones the
    // child will find.
    const std::string before = read_file(data() / "rag_chat.db");

    const End end = run_setup("answer_quit");

    // Quitting is the user's choice and not an error, hence status 0, no error dialog and no crash
    // file.
    EXPECT_EQ(end.status, 0);
    // The question only: no error dialog follows.
    ASSERT_EQ(end.dialogs.size(), 1U);
    EXPECT_THAT(end.dialogs[0], StartsWith("Razuvod|RAGチャットDBはより新しいバージョン"));
    // Step 11 is missing because the set-up stops at the question.
    EXPECT_THAT(steps(end.log_lines), ElementsAre("step 9", "step 10"));
    EXPECT_EQ(read_file(data() / "rag_chat.db"), before);
    for (const auto& entry : fs::directory_iterator(data())) {
        EXPECT_THAT(entry.path().filename().string(), Not(HasSubstr("backup-too-new")));
    }
    EXPECT_FALSE(fs::exists(data() / "crash.log"));
}

TEST_F(SetupProcess, SettingTooNewChatDatabaseAsideStartsWithFreshOne) {
    write_too_new_chat_database();
    const std::string before = read_file(data() / "rag_chat.db");

    const End end = run_setup("answer_reset");

    EXPECT_EQ(end.status, 7);
    // Only the question is shown, and after it the set-up carries on through all its steps.
    EXPECT_EQ(end.dialogs.size(), 1U);
    EXPECT_EQ(steps(end.log_lines), EVERY_STEP);
    std::vector<fs::path> set_aside;
    for (const auto& entry : fs::directory_iterator(data())) {
        if (entry.path().filename().string().starts_with("rag_chat.db.backup-too-new-")) {
            set_aside.push_back(entry.path());
        }
    }
    // A companion moved along would match the prefix too, so one match means that the database was
    // the only file set aside.
    ASSERT_EQ(set_aside.size(), 1U);
    EXPECT_EQ(read_file(set_aside[0]), before);
    auto fresh = ok(sqlite::Connection::open(data() / "rag_chat.db"));
    // The database now in place went through the one migration, so it is not the old file at
    // version 9.
    EXPECT_EQ(ok(sqlite::user_version(fresh)), 1);
    EXPECT_THAT(read_file(data() / "log.log"),
                HasSubstr("Reinitialized RAG chat database after moving newer database to \"" +
                          set_aside[0].string() + "\""));
}

// The middle step always fails and only its policy changes. Ignored lets the last step run and the
// whole succeed; Fatal and CannotFail both stop after "middle" and return the failure.
TEST(SetupSteps, StopAtTheFirstFailureThatIsNotIgnored) {
    struct Case {
        StepFailure middle_policy;
        std::vector<std::string> ran;
        bool succeeds;
    };
    for (const Case& c : {Case{StepFailure::Ignored, {"first", "middle", "last"}, true},
                          Case{StepFailure::Fatal, {"first", "middle"}, false},
                          Case{StepFailure::CannotFail, {"first", "middle"}, false}}) {
        // Fresh for each case. The steps refer to it, so they must run within the same round of
        // the loop.
        std::vector<std::string> ran;
        const std::vector<SetupStep> steps = {{"first", StepFailure::Fatal,
                                               [&]() -> Result<void> {
                                                   ran.push_back("first");
                                                   return {};
                                               }},
                                              {"middle", c.middle_policy,
                                               [&]() -> Result<void> {
                                                   ran.push_back("middle");
                                                   return fail(Error::other("middle failed"));
                                               }},
                                              {"last", StepFailure::Fatal, [&]() -> Result<void> {
                                                   ran.push_back("last");
                                                   return {};
                                               }}};

        const auto result = run_setup_steps(steps);

        // The order is compared as well as the result, since a runner that went on after a fatal
        // failure could still return the right error.
        EXPECT_EQ(ran, c.ran);
        EXPECT_EQ(result.has_value(), c.succeeds);
    }
}

TEST(BuildLine, NamesVersionBranchAndFullRevision) {
    // The whole line must match. The branch may itself contain hyphens, as only the last one has
    // to be followed by exactly 40 lowercase hex digits, the length of a full SHA-1 revision; a
    // shortened one fails.
    EXPECT_TRUE(std::regex_match(build_line(), std::regex("razuvod 1\\.4\\.0 .+-[0-9a-f]{40}")))
        << build_line();
}

}  // namespace
}  // namespace razuvod::app
