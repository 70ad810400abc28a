/*
 * Keeps the log's path twice: in LOG_PATH under its mutex for ordinary code, and as C strings
 * behind an atomic pointer for signal handlers, which must not lock. Both are updated under one
 * hold of the mutex.
 */
#include "initialize/log_path.hpp"

#include <atomic>
#include <forward_list>
#include <string>

namespace razuvod::app {
namespace {

// view points into the two strings beside it, so an entry must neither move nor change once
// published.
struct PublishedPaths {
    std::string log;
    std::string crash;
    SignalSafeLogPaths view{};
};

// Every published pair stays alive: a signal handler may still be reading an older one.
std::forward_list<PublishedPaths>& published() {
    static auto* const list = new std::forward_list<PublishedPaths>;
    return *list;
}

std::atomic<const SignalSafeLogPaths*> current_paths{nullptr};

}  // namespace

LogPathSlot LOG_PATH;

std::filesystem::path crash_log_path(const std::filesystem::path& log_path) {
    return log_path.parent_path() / "crash.log";
}

void store_log_path(const std::filesystem::path& path) {
    std::lock_guard lock(LOG_PATH.mutex);
    LOG_PATH.path = path;
    PublishedPaths& paths = published().emplace_front();
    paths.log = path.string();
    paths.crash = crash_log_path(path).string();
    paths.view = {paths.log.c_str(), paths.crash.c_str()};
    // Stored last, with release order: a handler that loads this pointer also sees the finished
    // strings.
    current_paths.store(&paths.view, std::memory_order_release);
}

const SignalSafeLogPaths* signal_safe_log_paths() noexcept {
    return current_paths.load(std::memory_order_acquire);
}

}  // namespace razuvod::app
