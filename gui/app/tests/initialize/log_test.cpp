/*
 * Checks what happens to the log folder when logging is installed: the previous log.log is renamed
 * by its time, old logs are pruned, and a new log.log takes the events that pass the filters. The
 * fixture gives each test a temporary data folder, a fixed time zone and no filter variable. A
 * test prepares files and environment first, because install_log acts on them, then logs events
 * and reads the file back. Sinks, filter and environment belong to the whole process, so they are
 * reset after each test and the tests must not overlap in one process.
 */
#include "initialize/log.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "initialize/log_path.hpp"
#include "log/log.hpp"
#include "log/testing/recording_sink.hpp"
#include "temp_home.hpp"

namespace razuvod::app {
namespace {

namespace fs = std::filesystem;

// 2026-03-03T05:05:09Z, 14:05:09 in Tokyo.
constexpr std::time_t PREVIOUS_RUN = 1772514309;
// The local time with its year, then the UTC time without one. Tokyo is nine hours ahead, so
// 05-05-09 in UTC is 14-05-09 locally, on the same day.
constexpr const char* PREVIOUS_RUN_LOG = "2026-03-03_14-05-09_03-03_05-05-09.log";

// Sets the access and modification times to a whole second. With AT_SYMLINK_NOFOLLOW a link itself
// would be changed, not its target.
void set_modified(const fs::path& path, std::time_t time) {
    const timespec times[2] = {{time, 0}, {time, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

void write_file(const fs::path& path, const std::string& content, std::time_t modified) {
    // The stream is closed at the end of this statement, before the time is set; a later flush
    // would move the modification time to now.
    std::ofstream(path) << content;
    set_modified(path, modified);
}

// A file that cannot be opened also reads as empty text.
std::string read_file(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Lists files and folders of the top level only. A set makes the comparison independent of the
// order in which the directory is read.
std::set<std::string> names_in(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

// A log folder in a temporary data home, Tokyo as the local time zone, RAZUVOD_LOG unset;
// logging is taken down again afterwards.
class InstallLog : public ::testing::Test {
  protected:
    void SetUp() override {
        // Kept as an optional so that TearDown can tell an unset TZ from an empty one.
        if (const char* tz = std::getenv("TZ")) {
            saved_tz_ = tz;
        }
        ::setenv("TZ", "Asia/Tokyo", 1);
        ::unsetenv(log::filter_env_var);
        fs::create_directories(dir_);
    }

    void TearDown() override {
        // Drops the sinks, so that events logged after this test no longer go to its file.
        log::set_sinks({});
        log::set_filter(log::Filter());
        ::unsetenv(log::filter_env_var);
        saved_tz_ ? ::setenv("TZ", saved_tz_->c_str(), 1) : ::unsetenv("TZ");
    }

    fs::path log_file() const { return dir_ / "log.log"; }

    // Must stay before dir_, whose initial value is taken from it.
    testing::TempDataHome home_;
    fs::path dir_ = home_.app_data_dir();

  private:
    std::optional<std::string> saved_tz_;
};

TEST_F(InstallLog, RenamesThePreviousLogAfterItsLocalAndUtcTimesAndStartsAnEmptyOne) {
    write_file(log_file(), "previous run\n", PREVIOUS_RUN);

    ASSERT_TRUE(install_log(dir_, {}));

    EXPECT_EQ(names_in(dir_), (std::set<std::string>{PREVIOUS_RUN_LOG, "log.log"}));
    EXPECT_EQ(read_file(dir_ / PREVIOUS_RUN_LOG), "previous run\n");
    // The old text moved along with the renamed file, so the new log starts empty.
    EXPECT_EQ(read_file(log_file()), "");
    // The path is shared state and is read under its own mutex.
    std::lock_guard lock(LOG_PATH.mutex);
    EXPECT_EQ(LOG_PATH.path, log_file());
}

TEST_F(InstallLog, FirstStartCreatesTheFolderAndTheLog) {
    // fs::remove deletes a folder only if it is empty, which holds here because SetUp has just
    // created it.
    fs::remove(dir_);
    ASSERT_TRUE(install_log(dir_, {}));
    EXPECT_EQ(names_in(dir_), std::set<std::string>{"log.log"});
}

struct OldEntry {
    std::string name;
    // Larger means older; 0 is the time of the previous run itself.
    int minutes_before_previous_run;
    bool folder = false;
};

struct PruneCase {
    const char* name;
    std::vector<OldEntry> entries;
    // Every name expected in the folder after the start, including the new log.log.
    std::set<std::string> left;

    // Lets the test framework print a case by its name instead of its raw bytes.
    friend void PrintTo(const PruneCase& c, std::ostream* out) { *out << c.name; }
};

class PruneOldLogs : public InstallLog, public ::testing::WithParamInterface<PruneCase> {};

TEST_P(PruneOldLogs, KeepsTheFiveNewestLogFiles) {
    for (const OldEntry& entry : GetParam().entries) {
        const fs::path path = dir_ / entry.name;
        // Age comes from the modification time alone. An entry of 7 minutes, for example, is dated
        // 420 seconds before PREVIOUS_RUN.
        const std::time_t modified = PREVIOUS_RUN - 60 * entry.minutes_before_previous_run;
        if (entry.folder) {
            fs::create_directory(path);
            set_modified(path, modified);
        } else {
            write_file(path, entry.name, modified);
        }
    }
    ASSERT_TRUE(install_log(dir_, {}));
    // The new log.log is not counted among the five kept, so a full folder ends with six log
    // files.
    EXPECT_EQ(names_in(dir_), GetParam().left);
    EXPECT_EQ(read_file(log_file()), "");
}

// The two crash log cases have no previous log.log, so exactly one of their six files must go:
// 1.log in the first and crash.log in the second, each time the one dated 6 minutes back. A crash
// log is thus treated like any other. The lambda at the end turns case names into test names, so
// they must be unique and consist of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Folders, PruneOldLogs,
    ::testing::Values(
        // The previous log.log joins the seven rotated ones; the three oldest of the eight go.
        PruneCase{"seven_rotated_and_log",
                  {{"1.log", 7},
                   {"2.log", 6},
                   {"3.log", 5},
                   {"4.log", 4},
                   {"5.log", 3},
                   {"6.log", 2},
                   {"7.log", 1},
                   {"log.log", 0}},
                  {"4.log", "5.log", "6.log", "7.log", PREVIOUS_RUN_LOG, "log.log"}},
        PruneCase{"newest_crash_log_stays",
                  {{"1.log", 6},
                   {"2.log", 5},
                   {"3.log", 4},
                   {"4.log", 3},
                   {"5.log", 2},
                   {"crash.log", 1}},
                  {"2.log", "3.log", "4.log", "5.log", "crash.log", "log.log"}},
        PruneCase{"oldest_crash_log_goes",
                  {{"crash.log", 6},
                   {"1.log", 5},
                   {"2.log", 4},
                   {"3.log", 3},
                   {"4.log", 2},
                   {"5.log", 1}},
                  {"1.log", "2.log", "3.log", "4.log", "5.log", "log.log"}},
        // Neither counted nor deleted: another extension's case, a folder.
        PruneCase{"other_entries_untouched",
                  {{"x.LOG", 9},
                   {"y.log", 8, true},
                   {"1.log", 6},
                   {"2.log", 5},
                   {"3.log", 4},
                   {"4.log", 3},
                   {"5.log", 2},
                   {"6.log", 1}},
                  {"x.LOG", "y.log", "2.log", "3.log", "4.log", "5.log", "6.log", "log.log"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(InstallLog, AnOldLogThatCannotBeDeletedIsAWarningInTheNewLog) {
    // Each file is one second older than the one before, so 6.log is the oldest of six and the one
    // to be deleted.
    for (int i = 1; i <= 6; ++i) {
        write_file(dir_ / (std::to_string(i) + ".log"), "", PREVIOUS_RUN - i);
    }
    LogSetup setup;
    // Replaces the real deletion, so that it fails the same way on every machine.
    setup.remove_file = [](const fs::path&) {
        return std::make_error_code(std::errc::device_or_resource_busy);
    };

    // A log that cannot be pruned does not stop the start.
    ASSERT_TRUE(install_log(dir_, setup));

    EXPECT_TRUE(fs::exists(dir_ / "6.log"));
    const std::string log = read_file(log_file());
    EXPECT_NE(log.find(" WARN razuvod_lib::initialize::log: "), std::string::npos) << log;
    EXPECT_NE(log.find("Failed to delete the old log \"" + (dir_ / "6.log").string() +
                       "\": Device or resource busy"),
              std::string::npos)
        << log;
}

TEST_F(InstallLog, APreviousLogThatCannotBeRenamedIsAppendedTo) {
    write_file(log_file(), "previous run\n", PREVIOUS_RUN);
    // A folder that is not empty where the renamed log should go.
    fs::create_directories(dir_ / PREVIOUS_RUN_LOG / "taken");

    ASSERT_TRUE(install_log(dir_, {}));

    const std::string log = read_file(log_file());
    // The old content stays at the top and the warning follows it in the same file.
    EXPECT_TRUE(log.starts_with("previous run\n")) << log;
    EXPECT_NE(log.find(" WARN razuvod_lib::initialize::log: "), std::string::npos) << log;
    // The system's own error text comes after this part and is not compared.
    EXPECT_NE(log.find("Failed to move \"" + log_file().string() + "\" to \"" +
                       (dir_ / PREVIOUS_RUN_LOG).string() + "\", appending to it: "),
              std::string::npos)
        << log;
}

TEST_F(InstallLog, FileLinesHaveTheFullFormat) {
    ASSERT_TRUE(install_log(dir_, {}));
    // Filled in by hand so that the time is fixed and the whole line can be compared.
    log::Event event;
    event.level = log::Level::Info;
    event.target = "razuvod_lib::initialize::state";
    event.message = "Loaded";
    event.fields = {{"file", "settings.json"}};
    // The seven microseconds appear as .000007, padded to six digits.
    event.time =
        std::chrono::system_clock::from_time_t(PREVIOUS_RUN) + std::chrono::microseconds(7);
    event.file = "state.cpp";
    event.line = 12;
    log::emit(event);
    // Without a file name the location "state.cpp:12: " disappears from the line, the line number
    // included.
    event.file = {};
    event.line = 0;
    log::emit(event);

    // The level is padded to five characters, hence two spaces before INFO. Fields follow the
    // message as name=value.
    EXPECT_EQ(read_file(log_file()),
              "2026-03-03T05:05:09.000007Z  INFO razuvod_lib::initialize::state: state.cpp:12: "
              "Loaded file=settings.json\n"
              "2026-03-03T05:05:09.000007Z  INFO razuvod_lib::initialize::state: "
              "Loaded file=settings.json\n");
}

struct FilterCase {
    const char* env;  // RAZUVOD_LOG, or null
    log::Level level;
    const char* target;
    // Whether the event is expected in the log file.
    bool written;

    // A null variable is printed as "(unset)", since a null character pointer must not be
    // streamed.
    friend void PrintTo(const FilterCase& c, std::ostream* out) {
        *out << (c.env ? c.env : "(unset)") << ' ' << log::level_name(c.level) << ' ' << c.target;
    }
};

class FileFilter : public InstallLog, public ::testing::WithParamInterface<FilterCase> {};

TEST_P(FileFilter, WritesWhatTheTargetAndLevelFiltersPass) {
    const FilterCase& c = GetParam();
    // The variable has to be set before install_log, which takes the filter from it. Null leaves
    // it unset, as SetUp made it.
    if (c.env != nullptr) {
        ::setenv(log::filter_env_var, c.env, 1);
    }
    ASSERT_TRUE(install_log(dir_, {}));
    RZ_LOG(c.level, c.target, "probe");
    // Looks only for the probe, so other lines in the file would not matter.
    EXPECT_EQ(read_file(log_file()).find("probe") != std::string::npos, c.written);
}

// With "trace,llama.cpp=trace" an info event of llama.cpp is still dropped, because its fixed
// limit is warn. With "trace,razuvod_engine=warn" the directive for the target also covers
// razuvod_engine::audio and beats the general trace. A value of only blanks and commas holds no
// directive and acts like an unset variable.
INSTANTIATE_TEST_SUITE_P(
    Events, FileFilter,
    ::testing::Values(
        // By default: own code and the webview at every level, other targets from info up,
        // llama.cpp from warn up.
        FilterCase{nullptr, log::Level::Trace, "razuvod_lib::initialize::state", true},
        FilterCase{nullptr, log::Level::Debug, "razuvod::webview:log_catcher", true},
        FilterCase{nullptr, log::Level::Trace, "webview", true},
        FilterCase{nullptr, log::Level::Debug, "ggml", false},
        FilterCase{nullptr, log::Level::Info, "ggml", true},
        FilterCase{nullptr, log::Level::Info, "llama.cpp", false},
        FilterCase{nullptr, log::Level::Warn, "llama.cpp", true},
        // The variable narrows; it cannot widen past the target filter or the fixed limits.
        FilterCase{"info", log::Level::Debug, "razuvod_lib::initialize::state", false},
        FilterCase{"info", log::Level::Info, "razuvod_lib::initialize::state", true},
        FilterCase{"trace", log::Level::Debug, "ggml", false},
        FilterCase{"trace,llama.cpp=trace", log::Level::Info, "llama.cpp", false},
        FilterCase{"trace,razuvod_engine=warn", log::Level::Info, "razuvod_engine::audio", false},
        FilterCase{" , ", log::Level::Trace, "razuvod_engine::audio", true}));

TEST_F(InstallLog, AVariableThatDoesNotParseFailsTheStart) {
    ::setenv(log::filter_env_var, "loud", 1);
    auto installed = install_log(dir_, {});
    // Unlike a failed rename or deletion, a bad variable is no mere warning: install_log returns
    // an error that quotes the directive and the reason.
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error().error().to_string(),
              R"(RAZUVOD_LOG: invalid log directive "loud": unknown level "loud")");
}

TEST_F(InstallLog, CrashReportOutputGetsEveryErrorWhateverTheFileTakes) {
    ::setenv(log::filter_env_var, "off", 1);
    // Shared between the setup and the test, so the recorded messages can still be read after
    // installation.
    auto reports = std::make_shared<log::testing::RecordingSink>();
    LogSetup setup;
    setup.crash_report_output = reports;
    ASSERT_TRUE(install_log(dir_, setup));

    RZ_WARN("razuvod_lib::initialize::state", "warned");
    RZ_ERROR("ggml", "broken");

    // The error arrives although "off" keeps it out of the file, so the variable does not govern
    // this output. The warning is below its level and is left out.
    EXPECT_EQ(reports->messages(), std::vector<std::string>{"broken"});
    EXPECT_EQ(read_file(log_file()), "");
}

// Uses no InstallLog fixture, because setup_log is given no folder and has to find one from the
// environment.
TEST(SetupLog, WithoutADataFolderFailsWithAppDataDirectoryNotFound) {
    testing::TempDataHome home;
    const char* home_dir = std::getenv("HOME");
    // Copied into a string, since the pointer from getenv may no longer be valid once HOME is
    // unset.
    const std::optional<std::string> saved_home =
        home_dir ? std::optional<std::string>(home_dir) : std::nullopt;
    ::unsetenv("XDG_DATA_HOME");
    ::unsetenv("HOME");

    auto installed = setup_log();

    // Restored before the assertion, which would leave the test on failure and keep HOME unset for
    // the tests after it.
    saved_home ? ::setenv("HOME", saved_home->c_str(), 1) : ::unsetenv("HOME");
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error().error().to_string(), "App data directory not found");
}

}  // namespace
}  // namespace razuvod::app
