#pragma once

#include <filesystem>
#include <string>

#include "error_stack/result.hpp"

// The file that takes a worker's standard output and error, and the tail of it that errors
// quote.
namespace razuvod::engine::llm::process {

// "razuvod-llm-process-{ms}.log" in `directory`, the placeholder being the current time in
// milliseconds since the Unix epoch.
Result<std::filesystem::path> build_server_log_path(const std::filesystem::path& directory);

// Creates the file for writing, readable only by this user. An existing file or a link at the
// path is refused rather than truncated or followed. The descriptor is close-on-exec.
Result<int> create_server_log_file(const std::filesystem::path& path);

// "\n--- child log ({path}) ---\n{tail}", the tail being the last 2,000 characters of the
// file's last 16 KiB (ill-formed UTF-8 replaced); "\n--- child log ({path}) unreadable ---" when
// the file cannot be read.
std::string read_server_log_excerpt_from_path(const std::filesystem::path& path);

}  // namespace razuvod::engine::llm::process
