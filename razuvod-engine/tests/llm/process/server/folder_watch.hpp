#pragma once

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <optional>

namespace razuvod::engine::llm::process::testing {

// Blocks until `ready()` holds, looking again each time something in `folder` is created,
// written or moved in: no polling. `limit`, when given, only guards against a hang: it answers
// false once that long has passed without `ready()` holding.
template <class Ready>
bool wait_in_folder(const std::filesystem::path& folder, Ready ready,
                    std::optional<std::chrono::milliseconds> limit = std::nullopt) {
    const int watch = ::inotify_init1(IN_CLOEXEC);
    if (watch < 0) {
        return false;
    }
    ::inotify_add_watch(watch, folder.c_str(), IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_TO);
    bool held = ready();
    while (!held) {
        pollfd changed{.fd = watch, .events = POLLIN, .revents = 0};
        const int timeout = limit ? static_cast<int>(limit->count()) : -1;
        if (::poll(&changed, 1, timeout) <= 0) {
            break;
        }
        std::array<char, 4096> events{};
        (void)::read(watch, events.data(), events.size());
        held = ready();
    }
    ::close(watch);
    return held;
}

}  // namespace razuvod::engine::llm::process::testing
