/*
 * Sends log calls through a headless host with the application's real command table and compares
 * the lines that reach the log file. A test first calls install(), which sets the filter variable
 * and opens the log in a temporary directory, then makes its calls, and last reads the file back
 * with lines(). The filter variable and the log sinks belong to the whole process, so TearDown()
 * resets both for the next test.
 */
#include "log_catcher/log_catcher.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "../commands/call_recorder.hpp"
#include "commands/command_table.hpp"
#include "host/headless_host.hpp"
#include "initialize/log.hpp"
#include "log/filter.hpp"
#include "log/logger.hpp"
#include "testing/temp_dir.hpp"

namespace razuvod::app::webview_log_catcher {
namespace {

using testing::call;
using testing::rejected;

constexpr const char* LOG_COMMAND = "plugin:log|log";

// The front-end's calls written through the application's real log file.
class LogCatcher : public ::testing::Test {
  protected:
    void install(const char* filter) {
        // The variable is set before install_log() so that the log starts with this filter; null
        // removes it, so a value from the developer's shell cannot change the result.
        filter ? ::setenv(log::filter_env_var, filter, 1) : ::unsetenv(log::filter_env_var);
        ASSERT_TRUE(install_log(dir_.path(), {}));
    }
    void TearDown() override {
        // Drops the sinks while dir_ still exists, since members are destroyed only after
        // TearDown().
        log::set_sinks({});
        ::unsetenv(log::filter_env_var);
    }

    // The lines written so far, without their time stamps.
    std::vector<std::string> lines() {
        // Lines may still be buffered, so they are flushed before the file is opened for reading.
        log::flush();
        std::ifstream file(dir_.path() / "log.log");
        std::vector<std::string> out;
        for (std::string line; std::getline(file, line);) {
            // Cuts after the first space, which ends the time stamp. Levels are padded to five
            // characters, so " INFO" keeps a leading space and "ERROR" has none.
            out.push_back(line.substr(line.find(' ') + 1));
        }
        return out;
    }

    razuvod::test_support::TempDir dir_;
    HeadlessHost host_{commands::command_table()};
};

TEST_F(LogCatcher, AMessageBecomesOneLineOfItsLevelWithLine79) {
    install(nullptr);
    EXPECT_EQ(call(host_, LOG_COMMAND,
                   R"({"level": 3, "message": "page ready", "file": "app.js", "line": 12,
                       "location": "app.js:12:4", "keyValues": {"user": "x"}})"),
              (Answer{true, "null"}));
    EXPECT_EQ(call(host_, LOG_COMMAND, R"({"level": 5, "message": "no file"})"),
              (Answer{true, "null"}));
    EXPECT_EQ(lines(),
              (std::vector<std::string>{" INFO razuvod::webview:log_catcher: app.js:79: page ready",
                                        "ERROR razuvod::webview:log_catcher: 79: no file"}));
}

TEST_F(LogCatcher, ALevelOutsideOneToFiveIsRefusedAndNothingIsLogged) {
    install(nullptr);
    EXPECT_EQ(call(host_, LOG_COMMAND, R"({"level": 0, "message": "x"})"),
              rejected("invalid args `level` for command `log`: invalid value: 0, expected one "
                       "of: 1, 2, 3, 4, 5"));
    EXPECT_EQ(call(host_, LOG_COMMAND, R"({"level": 2})"),
              rejected("invalid args `message` for command `log`: command log missing required "
                       "key message"));
    // Both refusals happen while the arguments are read, so not even a partial line is written.
    EXPECT_TRUE(lines().empty());
}

TEST_F(LogCatcher, TheLevelFilterDropsTraceAndDebugWhenSetToInfo) {
    install("info");
    for (int level = 1; level <= 5; ++level) {
        EXPECT_TRUE(call(host_, LOG_COMMAND,
                         R"({"level": )" + std::to_string(level) + R"(, "message": "m"})")
                        .resolved);
    }
    // Of the five levels sent, 1 and 2 are dropped and 3, 4 and 5 arrive as INFO, WARN and ERROR.
    EXPECT_EQ(lines(), (std::vector<std::string>{" INFO razuvod::webview:log_catcher: 79: m",
                                                 " WARN razuvod::webview:log_catcher: 79: m",
                                                 "ERROR razuvod::webview:log_catcher: 79: m"}));
}

TEST_F(LogCatcher, ControlCharactersCannotForgeALine) {
    install(nullptr);
    EXPECT_TRUE(call(host_, LOG_COMMAND,
                     R"({"level": 4, "message": "a\n2026-01-01T00:00:00Z ERROR razuvod: b\u001b",
                         "file": "x\r.js"})")
                    .resolved);
    EXPECT_EQ(lines(),
              (std::vector<std::string>{" WARN razuvod::webview:log_catcher: x\\r.js:79: "
                                        "a\\n2026-01-01T00:00:00Z ERROR razuvod: b\\u{1b}"}));
}

TEST_F(LogCatcher, ThePluginDeclinesOtherCommands) {
    install(nullptr);
    EXPECT_EQ(call(host_, "plugin:log|trace", R"({"level": 3, "message": "m"})"),
              rejected("Command plugin:log|trace not found"));
    // Without the plugin prefix the name is looked up as an ordinary command, and there is none
    // called log.
    EXPECT_EQ(call(host_, "log"), rejected("Command log not found"));
    EXPECT_TRUE(lines().empty());
}

}  // namespace
}  // namespace razuvod::app::webview_log_catcher
