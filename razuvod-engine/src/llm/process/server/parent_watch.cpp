/*
 * Turns the end of another process into a flag that can be waited on. client_pid_from_env reads a
 * pid from the environment, and ParentWatch opens a pidfd for the pid it is given. A task waits on
 * that descriptor and sends true into the same watch whose receiver answers is_gone and when_gone.
 * When the pid has already gone, the constructor sends true itself and starts no task.
 */
#include "llm/process/server/parent_watch.hpp"

#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <string_view>
#include <system_error>

#include "llm/process/server/server_target.hpp"
#include "log/log.hpp"
#include "runtime/fd_wait.hpp"
#include "runtime/spawn.hpp"

namespace razuvod::engine::llm::process {
namespace {

std::optional<std::uint32_t> parse_pid(std::string_view text) {
    if (text.starts_with('+')) {
        text.remove_prefix(1);
    }
    if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) {
        return std::nullopt;
    }
    std::uint32_t pid = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), pid);
    // 4294967296 passes the digit check but does not fit 32 bits, so from_chars reports an error
    // and the answer is none.
    if (error != std::errc{} || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return pid;
}

}  // namespace

std::optional<std::uint32_t> client_pid_from_env() {
    const char* value = std::getenv("RAZUVOD_LLM_PROCESS_CLIENT_PID");
    if (value == nullptr) {
        return std::nullopt;
    }
    return parse_pid(value);
}

ParentWatch::ParentWatch(std::optional<std::uint32_t> pid)
    : ParentWatch(rt::Watch<bool>(false), pid) {}

ParentWatch::ParentWatch(rt::Watch<bool> gone, std::optional<std::uint32_t> pid)
    : gone_tx_(std::move(gone.sender)), gone_rx_(std::move(gone.receiver)) {
    if (!pid) {
        return;
    }
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(*pid), 0));
    if (fd < 0) {
        if (errno == ESRCH) {
            gone_tx_.send(true);
            return;
        }
        // Without pidfds (an old kernel), a pid that answers no signal has gone.
        RZ_WARN(SERVER_TARGET, "Cannot watch the client process {}: {}", *pid,
                std::generic_category().message(errno));
        // Signal 0 only tests that the process exists. EPERM also makes kill fail, yet it proves
        // an existing process, so ESRCH alone counts as gone.
        if (::kill(static_cast<pid_t>(*pid), 0) != 0 && errno == ESRCH) {
            gone_tx_.send(true);
        }
        return;
    }
    task_ = rt::spawn("llm-parent-watch", [fd, gone = gone_tx_]() mutable {
        struct Closer {
            int fd;
            ~Closer() { ::close(fd); }
        } closer{fd};
        // A pidfd turns readable when its process has ended.
        if (auto waited = rt::wait_fd(fd, rt::FdInterest::Readable); waited) {
            gone.send(true);
        } else {
            RZ_WARN(SERVER_TARGET, "Stopped watching the client process: {}",
                    waited.error().message());
        }
    });
}

ParentWatch::~ParentWatch() {
    // No task runs when there was no pid or no pidfd, hence the check.
    if (task_.valid()) {
        task_.abort();
        (void)task_.join();
    }
}

}  // namespace razuvod::engine::llm::process
