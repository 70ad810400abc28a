#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "error_stack/result.hpp"
#include "runtime/clock.hpp"

// A worker process started with posix_spawn and held through a pidfd, so it is signalled and
// reaped by that descriptor and never by a pid that could have been reused.
namespace razuvod::engine::llm::process {

// How a process ended, worded as "exit status: 3" or "signal: 9 (SIGKILL)".
struct ExitStatus {
    bool signaled = false;
    int value = 0;  // the exit code, or the signal number

    std::string to_string() const;
    friend bool operator==(const ExitStatus&, const ExitStatus&) = default;
};

// Where the three standard streams of the worker go.
struct WorkerStdio {
    // Inherit the application's streams.
    bool inherit = false;
    // Standard output and error go to this descriptor (standard input is the null device);
    // -1 sends all three to the null device. Ignored when `inherit` is set.
    int output_fd = -1;
};

struct WorkerSpawn {
    std::filesystem::path executable;
    // Added to the application's environment, replacing variables of the same name.
    std::vector<std::pair<std::string, std::string>> environment;
    WorkerStdio stdio;
    // Names of the application's variables the worker does not inherit.
    std::vector<std::string> removed{};
};

// Waits for one worker's end through a pidfd of its own: the worker may be reaped, and its
// WorkerChild dropped, by another thread meanwhile. Nothing is reaped through it.
class WorkerExitWatch {
  public:
    WorkerExitWatch(WorkerExitWatch&& other) noexcept : pidfd_(std::exchange(other.pidfd_, -1)) {}
    WorkerExitWatch& operator=(WorkerExitWatch&&) = delete;
    WorkerExitWatch(const WorkerExitWatch&) = delete;
    WorkerExitWatch& operator=(const WorkerExitWatch&) = delete;
    ~WorkerExitWatch();

    // Returns once the worker has ended or `deadline` on `clock` has come.
    Result<void> wait_until(const rt::Clock& clock, rt::Instant deadline) const;

  private:
    friend class WorkerChild;
    explicit WorkerExitWatch(int pidfd) noexcept : pidfd_(pidfd) {}

    int pidfd_ = -1;
};

class WorkerChild {
  public:
    // Starts the executable with no arguments, an empty signal mask and only descriptors 0-2
    // open, then opens its pidfd.
    static Result<WorkerChild> spawn(const WorkerSpawn& spawn);

    WorkerChild(WorkerChild&& other) noexcept;
    WorkerChild& operator=(WorkerChild&&) = delete;
    WorkerChild(const WorkerChild&) = delete;
    WorkerChild& operator=(const WorkerChild&) = delete;
    // Kills a running worker and reaps it.
    ~WorkerChild();

    pid_t pid() const noexcept { return pid_; }

    // The exit status once the worker has ended (it is reaped then), nothing while it runs.
    Result<std::optional<ExitStatus>> try_wait();

    // A watch of this worker's end for a thread that waits without holding this object.
    Result<WorkerExitWatch> exit_watch() const;

    // Sends SIGKILL, then waits for the exit and reaps.
    Result<void> kill();
    Result<ExitStatus> wait();

  private:
    WorkerChild(pid_t pid, int pidfd) noexcept : pid_(pid), pidfd_(pidfd) {}
    Result<std::optional<ExitStatus>> wait_with(int options);

    pid_t pid_ = -1;
    int pidfd_ = -1;
    std::optional<ExitStatus> status_;
};

}  // namespace razuvod::engine::llm::process
