#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

#include "error_stack/result.hpp"

// The worker's log files (the one the application opens for the worker's standard output and
// error, and the worker's own log), and the tail of the former that errors quote.
namespace razuvod::engine::llm::process {

// "razuvod-llm-process-{ms}.log" in `directory`, the placeholder being the current time in
// milliseconds since the Unix epoch.
Result<std::filesystem::path> build_server_log_path(const std::filesystem::path& directory);

// "razuvod-llm-process-server-{pid}-{ms}.log" in `directory`: the worker's own log, named by its
// process id and the current time in milliseconds since the Unix epoch.
Result<std::filesystem::path> build_worker_log_path(const std::filesystem::path& directory);

// How many worker logs a folder keeps.
inline constexpr std::size_t WORKER_LOGS_KEPT = 5;

// Removes all but the `keep` newest worker logs ("razuvod-llm-process-server-{pid}-{ms}.log",
// ordered by the time in the name) from `directory`. Other files are left alone; a log that
// cannot be removed stays.
void remove_old_worker_logs(const std::filesystem::path& directory, std::size_t keep);

// Creates the file for writing, readable only by this user. An existing file or a link at the
// path is refused rather than truncated or followed. The descriptor is close-on-exec.
Result<int> create_server_log_file(const std::filesystem::path& path);

// "\n--- child log ({path}) ---\n{tail}", the tail being the last 2,000 characters of the
// file's last 16 KiB (ill-formed UTF-8 replaced); "\n--- child log ({path}) unreadable ---" when
// the file cannot be read.
std::string read_server_log_excerpt_from_path(const std::filesystem::path& path);

}  // namespace razuvod::engine::llm::process
