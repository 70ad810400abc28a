/*
 * Starts the worker with posix_spawn and from then on follows it through a pidfd, which stays tied
 * to that one process even if its pid is reused. Waiting, polling and killing all go through
 * wait_with, which reaps the child once and stores its status for later calls. Destroying an
 * unreaped child kills it and waits for it. An exit watch holds its own copy of the pidfd and can
 * wait for the end without reaping.
 */
#include "llm/process/client/worker_child.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>
#include <system_error>
#include <utility>

#include "foreign/io_error.hpp"
#include "runtime/fd_wait.hpp"
#include "runtime/select.hpp"

extern char** environ;

namespace razuvod::engine::llm::process {
namespace {

// Through syscall(): the C library's sys/pidfd.h of this distribution declares these without
// C linkage.
int open_pidfd(pid_t pid) {
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

int send_signal(int pidfd, int signal) {
    return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0));
}

// Takes the error number as an argument because the posix_spawn functions return theirs and leave
// errno unspecified. The default argument records the caller's location, not this function's.
std::unexpected<ErrorStack> spawn_os_failure(int error, std::string_view what,
                                             Location where = std::source_location::current()) {
    return fail_no_display(IoError(std::error_code(error, std::system_category()),
                                   fmt::format("{}: {}", what, std::strerror(error))),
                           where);
}

// The application's environment without the `removed` variables, with `added` replacing
// variables of the same names.
std::vector<std::string> environment_with(
    const std::vector<std::pair<std::string, std::string>>& added,
    const std::vector<std::string>& removed) {
    std::vector<std::string> entries;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        // An entry without '=' counts as a name in full, since substr then takes the whole text.
        const std::string_view name = text.substr(0, text.find('='));
        bool replaced = std::find(removed.begin(), removed.end(), name) != removed.end();
        for (const auto& [added_name, value] : added) {
            replaced = replaced || added_name == name;
        }
        if (!replaced) {
            entries.emplace_back(text);
        }
    }
    // Added last and without looking at `removed`, so a variable named in both lists reaches the
    // worker with its added value.
    for (const auto& [name, value] : added) {
        entries.push_back(name + "=" + value);
    }
    return entries;
}

// posix_spawn's file actions and attributes, destroyed on every way out.
struct SpawnSetup {
    posix_spawn_file_actions_t actions{};
    posix_spawnattr_t attributes{};
    // Each flag is set only after its init succeeded, because destroying an object that was not
    // initialised is undefined. If the attributes fail to initialise, just the file actions are
    // destroyed.
    bool has_actions = false;
    bool has_attributes = false;

    ~SpawnSetup() {
        if (has_actions) {
            posix_spawn_file_actions_destroy(&actions);
        }
        if (has_attributes) {
            posix_spawnattr_destroy(&attributes);
        }
    }

    Result<void> prepare(const WorkerStdio& stdio) {
        if (int error = posix_spawn_file_actions_init(&actions); error != 0) {
            return spawn_os_failure(error, "posix_spawn_file_actions_init");
        }
        has_actions = true;
        if (int error = posix_spawnattr_init(&attributes); error != 0) {
            return spawn_os_failure(error, "posix_spawnattr_init");
        }
        has_attributes = true;
        // File actions run in the child in the order they were added. The redirection must precede
        // the closing of descriptors from 3 up, or the log descriptor would be gone before it
        // could be duplicated.
        RZ_TRY(redirect(stdio));
        // Only the three standard streams reach the worker, whatever the application left
        // without close-on-exec.
        if (int error = posix_spawn_file_actions_addclosefrom_np(&actions, 3); error != 0) {
            return spawn_os_failure(error, "posix_spawn_file_actions_addclosefrom_np");
        }
        // A child inherits the signal mask of the thread that spawns it. An empty mask keeps
        // signals blocked in that thread from staying blocked in the worker.
        sigset_t empty;
        sigemptyset(&empty);
        if (int error = posix_spawnattr_setsigmask(&attributes, &empty); error != 0) {
            return spawn_os_failure(error, "posix_spawnattr_setsigmask");
        }
        // Without this flag posix_spawn ignores the mask set above.
        if (int error = posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK); error != 0) {
            return spawn_os_failure(error, "posix_spawnattr_setflags");
        }
        return {};
    }

    Result<void> redirect(const WorkerStdio& stdio) {
        // The worker then shares the application's three standard streams; the descriptors above
        // them are still closed.
        if (stdio.inherit) {
            return {};
        }
        if (int error = posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
            error != 0) {
            return spawn_os_failure(error, "posix_spawn_file_actions_addopen");
        }
        // Both targets duplicate the same descriptor, so output and errors share one file offset
        // and do not overwrite each other. A negative output_fd discards both. The duplicates do
        // not carry close-on-exec, so they survive the exec even if the original has it.
        for (int target : {1, 2}) {
            const int error =
                stdio.output_fd >= 0
                    ? posix_spawn_file_actions_adddup2(&actions, stdio.output_fd, target)
                    : posix_spawn_file_actions_addopen(&actions, target, "/dev/null", O_WRONLY, 0);
            if (error != 0) {
                return spawn_os_failure(error, "posix_spawn_file_actions (standard streams)");
            }
        }
        return {};
    }
};

}  // namespace

// The value is an exit code or a signal number, depending on `signaled`: an exit code of 1 gives
// "exit status: 1", signal 9 gives "signal: 9 (SIGKILL)". A signal without a known abbreviation is
// shown by number alone.
std::string ExitStatus::to_string() const {
    if (!signaled) {
        return fmt::format("exit status: {}", value);
    }
    const char* name = sigabbrev_np(value);
    return name != nullptr ? fmt::format("signal: {} (SIG{})", value, name)
                           : fmt::format("signal: {}", value);
}

Result<WorkerChild> WorkerChild::spawn(const WorkerSpawn& spawn) {
    SpawnSetup setup;
    RZ_TRY(setup.prepare(spawn.stdio));
    const std::string executable = spawn.executable.string();
    std::vector<std::string> environment = environment_with(spawn.environment, spawn.removed);
    std::vector<char*> envp;
    envp.reserve(environment.size() + 1);
    // The pointers refer into the strings of `environment`, which must stay unchanged until
    // posix_spawn has returned.
    for (std::string& entry : environment) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);
    // The argument array needs writable characters, hence the copy. The worker gets its own path
    // as its sole argument; settings reach it through the environment.
    std::string argv0 = executable;
    char* argv[] = {argv0.data(), nullptr};

    pid_t pid = -1;
    if (int error = posix_spawn(&pid, executable.c_str(), &setup.actions, &setup.attributes, argv,
                                envp.data());
        error != 0) {
        return spawn_os_failure(error, fmt::format("failed to spawn {}", executable));
    }
    // The child stays a zombie until reaped, so its pid cannot be reused before this.
    const int pidfd = open_pidfd(pid);
    // Without a pidfd the child could not be managed by this class, so it is killed by pid and
    // reaped here, leaving neither a running worker nor a zombie.
    if (pidfd < 0) {
        // Saved before kill and waitid, which may change errno.
        const int error = errno;
        ::kill(pid, SIGKILL);
        siginfo_t info{};
        ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED);
        return spawn_os_failure(error, "pidfd_open");
    }
    return WorkerChild(pid, pidfd);
}

// The source is left with a pidfd of -1, so its destructor does nothing and the worker has one
// owner.
WorkerChild::WorkerChild(WorkerChild&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      pidfd_(std::exchange(other.pidfd_, -1)),
      status_(other.status_) {}

WorkerChild::~WorkerChild() {
    if (pidfd_ < 0) {
        return;
    }
    // Kills a worker that still runs and blocks until it is reaped, so destruction can take as
    // long as the process needs to end.
    if (!status_) {
        (void)kill();
    }
    ::close(pidfd_);
}

Result<std::optional<ExitStatus>> WorkerChild::wait_with(int options) {
    // A child can be reaped once; a further waitid on it would fail, so later calls get the stored
    // status.
    if (status_) {
        return status_;
    }
    // Zeroed because with WNOHANG waitid also succeeds when the child is still running, and a
    // process id of 0 is what tells the two cases apart.
    siginfo_t info{};
    for (;;) {
        if (::waitid(P_PIDFD, static_cast<id_t>(pidfd_), &info, WEXITED | options) == 0) {
            break;
        }
        if (errno != EINTR) {
            return spawn_os_failure(errno, "waitid");
        }
    }
    if (info.si_pid == 0) {
        return std::nullopt;
    }
    // si_status holds the exit code after a normal exit and the signal number after a death by
    // signal, with or without a core dump.
    status_ = info.si_code == CLD_EXITED ? ExitStatus{false, info.si_status}
                                         : ExitStatus{true, info.si_status};
    return status_;
}

Result<std::optional<ExitStatus>> WorkerChild::try_wait() {
    return wait_with(WNOHANG);
}

// The copy has its own lifetime, so a watch can wait on one thread while the child object is used
// or destroyed elsewhere.
Result<WorkerExitWatch> WorkerChild::exit_watch() const {
    const int duplicate = ::fcntl(pidfd_, F_DUPFD_CLOEXEC, 0);
    if (duplicate < 0) {
        return spawn_os_failure(errno, "duplicate pidfd");
    }
    return WorkerExitWatch(duplicate);
}

WorkerExitWatch::~WorkerExitWatch() {
    if (pidfd_ >= 0) {
        ::close(pidfd_);
    }
}

// Succeeds both when the worker has ended and when the deadline has passed. The caller must ask
// try_wait to learn which, and the worker is not reaped here.
Result<void> WorkerExitWatch::wait_until(const rt::Clock& clock, rt::Instant deadline) const {
    // A pidfd turns readable once its process has ended.
    auto waited =
        rt::wait_fd(pidfd_, rt::FdInterest::Readable, {rt::when_reached(clock, deadline)});
    if (!waited) {
        return spawn_os_failure(waited.error().value(), "poll on pidfd");
    }
    return {};
}

Result<ExitStatus> WorkerChild::wait() {
    // Without WNOHANG a successful wait_with returns only after the child has ended, so the
    // optional is filled and can be dereferenced.
    return *RZ_TRY(wait_with(0));
}

Result<void> WorkerChild::kill() {
    // ESRCH: it has ended already and only waits to be reaped.
    if (!status_ && send_signal(pidfd_, SIGKILL) != 0 && errno != ESRCH) {
        return spawn_os_failure(errno, "pidfd_send_signal");
    }
    // Reaps the worker after the signal. For a worker already reaped no signal is sent and this
    // returns from the stored status, so calling kill again is harmless.
    RZ_TRY(wait());
    return {};
}

}  // namespace razuvod::engine::llm::process
