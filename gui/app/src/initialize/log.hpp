#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <system_error>

#include "error_stack/result.hpp"
#include "log/sink.hpp"

namespace razuvod::app {

// Deletes one old log file.
using RemoveLogFile = std::function<std::error_code(const std::filesystem::path&)>;

// What the log installs besides its file.
struct LogSetup {
    // Handed every error-level event, whatever the file's filters say: the crash-report
    // output. None while crash reporting is not set up.
    std::shared_ptr<log::Sink> crash_report_output;
    // A seam for tests; std::filesystem::remove by default.
    RemoveLogFile remove_file;
};

// Installs the process's logging in the branch data directory, once per process (a second
// call is a fatal error, "failed to set global default subscriber"): fails with
// AppDataDirectoryNotFound when the user has no data folder, else as install_log.
Result<void> setup_log(LogSetup setup = {}, Location where = std::source_location::current());

// setup_log's work in `dir`, which is created when missing:
// - the previous "log.log" is renamed after its modification time (local time, then UTC:
//   "2026-03-03_14-05-09_03-03_05-05-09.log"); when that fails, the new run appends to it;
// - of the other regular files named "*.log" (rotated logs and "crash.log"), the five most
//   recently modified are kept and the rest deleted;
// - "log.log" is started empty (0666 before the umask) and stored in LOG_PATH;
// - the file takes the events of the application's own targets ("razuvod…", "webview…") at
//   every level and those of other targets from info up, then the level filter of RAZUVOD_LOG
//   (everything by default) with llama.cpp limited to warnings; the crash-report output takes
//   every error.
// A folder that cannot be listed or an old log that cannot be deleted is logged as a warning
// in the new log. Fails when the folder or "log.log" cannot be created or RAZUVOD_LOG does not
// parse.
Result<void> install_log(const std::filesystem::path& dir, LogSetup setup,
                         Location where = std::source_location::current());

}  // namespace razuvod::app
