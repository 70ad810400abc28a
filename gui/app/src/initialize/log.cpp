#include "initialize/log.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <ctime>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "env/data_dir.hpp"
#include "error_stack/intake.hpp"
#include "foreign/io_error.hpp"
#include "error/error.hpp"
#include "initialize/debug_path.hpp"
#include "initialize/log_error.hpp"
#include "initialize/log_path.hpp"
#include "log/file_sink.hpp"
#include "log/filter.hpp"
#include "log/filtered_sink.hpp"
#include "log/log.hpp"
#include "runtime/panic.hpp"

namespace razuvod::app {
namespace {

namespace fs = std::filesystem;
using std::chrono::system_clock;

constexpr std::string_view LOGGING_SETUP_LOG_TARGET = "razuvod_lib::initialize::log";
constexpr std::string_view LOG_FILE_NAME = "log.log";
constexpr std::size_t KEPT_OLD_LOGS = 5;

// Targets that reach the level filter at every level: the application's own code and the
// webview. Every other target reaches it from info up.
constexpr std::array<std::string_view, 2> OWN_TARGET_PREFIXES{"razuvod", "webview"};

// Libraries limited further whatever RAZUVOD_LOG says, by the target they log under. Each
// limit covers its target and the targets below it.
constexpr std::array<std::pair<std::string_view, log::LevelFilter>, 1> LIBRARY_LEVEL_LIMITS{{
    {"llama.cpp", log::LevelFilter::Warn},
}};

// The modification time of the entry itself (a symbolic link is not followed).
std::optional<system_clock::time_point> modified_time(const fs::path& path) {
    struct stat metadata {};
    if (::lstat(path.c_str(), &metadata) != 0) {
        return std::nullopt;
    }
    return system_clock::time_point(std::chrono::duration_cast<system_clock::duration>(
        std::chrono::seconds(metadata.st_mtim.tv_sec) +
        std::chrono::nanoseconds(metadata.st_mtim.tv_nsec)));
}

// "<local %Y-%m-%d_%H-%M-%S>_<UTC %m-%d_%H-%M-%S>.log"; the seconds since 1970 for a time the
// calendar cannot show.
std::string rotated_name(system_clock::time_point modified) {
    ::tzset();  // localtime_r need not notice a changed TZ by itself
    const std::time_t time = system_clock::to_time_t(modified);
    std::tm local{};
    std::tm utc{};
    std::array<char, 64> name{};
    if (::localtime_r(&time, &local) != nullptr && ::gmtime_r(&time, &utc) != nullptr) {
        const std::size_t local_length =
            std::strftime(name.data(), name.size(), "%Y-%m-%d_%H-%M-%S_", &local);
        const std::size_t utc_length = std::strftime(
            name.data() + local_length, name.size() - local_length, "%m-%d_%H-%M-%S.log", &utc);
        if (local_length != 0 && utc_length != 0) {
            return std::string(name.data(), local_length + utc_length);
        }
    }
    return std::to_string(time) + ".log";
}

// Renames the previous run's log after its modification time. When that fails, the new run
// appends to it rather than lose it.
log::FileSink::Start rotate_previous_log(const fs::path& log_path,
                                         std::vector<std::string>& warnings) {
    std::error_code error;
    if (!fs::exists(log_path, error)) {
        return log::FileSink::Start::Truncate;
    }
    const fs::path rotated = log_path.parent_path() /
                             rotated_name(modified_time(log_path).value_or(system_clock::now()));
    fs::rename(log_path, rotated, error);
    if (error) {
        warnings.push_back("Failed to move " + debug_path(log_path) + " to " + debug_path(rotated) +
                           ", appending to it: " + error.message());
        return log::FileSink::Start::Append;
    }
    return log::FileSink::Start::Truncate;
}

struct OldLog {
    fs::path path;
    system_clock::time_point modified;
};

// The regular files named "*.log" in `dir` (exactly that extension) other than the current
// log; an entry that cannot be read is passed over.
std::vector<OldLog> list_old_logs(const fs::path& dir, std::vector<std::string>& warnings) {
    std::vector<OldLog> logs;
    std::error_code error;
    fs::directory_iterator entries(dir, error);
    for (; !error && entries != fs::directory_iterator(); entries.increment(error)) {
        std::error_code status_error;
        const fs::file_status status = entries->symlink_status(status_error);
        const fs::path& path = entries->path();
        if (status_error || !fs::is_regular_file(status) || path.extension() != ".log" ||
            path.filename() == LOG_FILE_NAME) {
            continue;
        }
        logs.push_back({path, modified_time(path).value_or(system_clock::now())});
    }
    if (error) {
        warnings.push_back("Failed to read the log folder " + debug_path(dir) + ": " +
                           error.message());
    }
    return logs;
}

// Deletes all but the KEPT_OLD_LOGS most recently modified old logs.
void prune_old_logs(const fs::path& dir, const RemoveLogFile& remove_file,
                    std::vector<std::string>& warnings) {
    std::vector<OldLog> logs = list_old_logs(dir, warnings);
    if (logs.size() <= KEPT_OLD_LOGS) {
        return;
    }
    std::sort(logs.begin(), logs.end(),
              [](const OldLog& a, const OldLog& b) { return a.modified < b.modified; });
    for (auto old = logs.begin(); old != logs.end() - KEPT_OLD_LOGS; ++old) {
        if (const std::error_code error = remove_file(old->path)) {
            warnings.push_back("Failed to delete the old log " + debug_path(old->path) + ": " +
                               error.message());
        }
    }
}

std::error_code remove_log_file(const fs::path& path) {
    std::error_code error;
    fs::remove(path, error);
    return error;
}

// RAZUVOD_LOG, everything when it gives nothing, with the library limits over it.
Result<log::Filter> level_filter(Location where) {
    auto filter = log::filter_from_env(log::Filter(log::LevelFilter::Trace));
    if (!filter) {
        return std::unexpected(to_error_stack(LogError(filter.error().message), where));
    }
    for (const auto& [target, level] : LIBRARY_LEVEL_LIMITS) {
        filter->set(target, level);
    }
    return *std::move(filter);
}

bool is_own_target(std::string_view target) {
    return std::any_of(OWN_TARGET_PREFIXES.begin(), OWN_TARGET_PREFIXES.end(),
                       [&](std::string_view prefix) { return target.starts_with(prefix); });
}

// The log file behind the target filter, then the level filter.
std::shared_ptr<log::Sink> file_output(std::shared_ptr<log::FileSink> file, log::Filter levels) {
    const log::LevelFilter most_verbose = levels.most_verbose();
    return std::make_shared<log::FilteredSink>(
        std::move(file),
        [levels = std::move(levels)](log::Level level, std::string_view target) {
            return (is_own_target(target) || log::passes(level, log::LevelFilter::Info)) &&
                   levels.enabled(level, target);
        },
        most_verbose);
}

std::shared_ptr<log::Sink> crash_report_output(std::shared_ptr<log::Sink> output) {
    return std::make_shared<log::FilteredSink>(
        std::move(output),
        [](log::Level level, std::string_view) { return level == log::Level::Error; },
        log::LevelFilter::Error);
}

}  // namespace

Result<void> setup_log(LogSetup setup, Location where) {
    static std::atomic<bool> installed{false};
    if (installed.load()) {
        rt::fatal("failed to set global default subscriber");
    }
    const std::optional<fs::path> dir = RZ_TRY(env::branch_data_dir(where));
    if (!dir) {
        return fail(Error::app_data_directory_not_found(), where);
    }
    RZ_TRY(install_log(*dir, std::move(setup), where));
    installed = true;
    return {};
}

Result<void> install_log(const fs::path& dir, LogSetup setup, Location where) {
    std::error_code error;
    fs::create_directories(dir, error);
    if (error) {
        return std::unexpected(with_context(
            IoError(error), [&] { return "failed to create " + dir.string(); }, where));
    }
    const fs::path log_path = dir / LOG_FILE_NAME;
    store_log_path(log_path);

    std::vector<std::string> warnings;
    const log::FileSink::Start start = rotate_previous_log(log_path, warnings);
    prune_old_logs(dir, setup.remove_file ? setup.remove_file : remove_log_file, warnings);
    auto file = log::FileSink::open(log_path, start);
    if (!file) {
        return std::unexpected(to_error_stack(LogError(std::move(file.error())), where));
    }
    log::Filter levels = RZ_TRY(level_filter(where));

    std::vector<std::shared_ptr<log::Sink>> outputs{
        file_output(*std::move(file), std::move(levels))};
    if (setup.crash_report_output) {
        outputs.push_back(crash_report_output(std::move(setup.crash_report_output)));
    }
    // Each output filters for itself.
    log::set_filter(log::Filter(log::LevelFilter::Trace));
    log::set_sinks(std::move(outputs));
    for (const std::string& warning : warnings) {
        RZ_WARN(LOGGING_SETUP_LOG_TARGET, "{}", warning);
    }
    return {};
}

}  // namespace razuvod::app
