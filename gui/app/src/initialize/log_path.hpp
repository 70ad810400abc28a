#pragma once

#include <filesystem>
#include <mutex>
#include <optional>

namespace razuvod::app {

// The path of the running "log.log", empty until setup_log stores it. Only setup_log writes
// it; the panic hook reads it to copy the log to "crash.log", holding the lock while it copies.
struct LogPathSlot {
    std::mutex mutex;
    std::optional<std::filesystem::path> path;
};

extern LogPathSlot LOG_PATH;

// "crash.log" beside the log at `log_path`.
std::filesystem::path crash_log_path(const std::filesystem::path& log_path);

// Stores `path` in LOG_PATH, replacing any earlier value, and publishes it with the path of
// "crash.log" beside it for signal handlers.
void store_log_path(const std::filesystem::path& path);

// The two paths as a signal handler reads them: without locks, never freed once published.
struct SignalSafeLogPaths {
    const char* log;
    const char* crash;
};

// The paths last stored, or null before the first store.
const SignalSafeLogPaths* signal_safe_log_paths() noexcept;

}  // namespace razuvod::app
