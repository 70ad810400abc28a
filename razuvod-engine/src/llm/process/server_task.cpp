/*
 * Runs the worker's request server on a task of its own and keeps it up until a shutdown signal
 * arrives or the server ends. prepare_worker_signals must run first and on the same thread,
 * because it blocks the signals that run_server_task later reads from a signalfd. Model states
 * travel from the server through a watch to a forwarding task, while another task samples resource
 * usage. A second watch tells the server to stop. Both relays are stopped before the server is
 * joined and its result handed back.
 */
#include "llm/process/server_task.hpp"

#include <pthread.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include "foreign/io_error.hpp"
#include "llm/process/resource_usage.hpp"
#include "llm/process/server/server_target.hpp"
#include "log/log.hpp"
#include "runtime/error_adapters.hpp"
#include "runtime/fd_wait.hpp"
#include "runtime/select.hpp"
#include "runtime/spawn.hpp"

namespace razuvod::engine::llm::process {
namespace {

namespace rzlog = ::razuvod::log;

// The thread that blocks the shutdown signals and reads them from its signalfd.
pthread_t signal_reader;

// A shutdown signal taken by a thread that a library started before main, with every signal
// unblocked (OpenBLAS's, when it is loaded), goes on to the reader, where it waits to be read.
void pass_to_signal_reader(int signal) {
    ::pthread_kill(signal_reader, signal);
}

// errno and the location are default arguments, so they are evaluated at the call and describe the
// failure there. The pthread calls return their error code instead of setting errno, so their code
// must be passed in.
std::unexpected<ErrorStack> server_os_failure(std::string what, int code = errno,
                                              Location where = std::source_location::current()) {
    return fail(IoError(std::error_code(code, std::generic_category()), std::move(what)), where);
}

// One set serves both the thread mask and the signalfd, which must agree: a signal that is not
// blocked is delivered the usual way and does not wait for the signalfd.
Result<sigset_t> shutdown_signals() {
    sigset_t signals;
    if (::sigemptyset(&signals) != 0 || ::sigaddset(&signals, SIGTERM) != 0 ||
        ::sigaddset(&signals, SIGINT) != 0) {
        return server_os_failure("failed to build the signal set");
    }
    return signals;
}

// A signalfd of SIGTERM and SIGINT, closed when dropped.
class SignalFd {
  public:
    static Result<SignalFd> open() {
        const sigset_t signals = RZ_TRY(shutdown_signals());
        // Nonblocking, so a read with no signal queued fails with EAGAIN and the loop in
        // wait_for_shutdown_signal waits again.
        const int fd = ::signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK);
        if (fd < 0) {
            return server_os_failure("failed to listen for SIGTERM");
        }
        return SignalFd(fd);
    }
    // The source is left with -1, which its destructor skips, so the descriptor is closed once.
    SignalFd(SignalFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    SignalFd(const SignalFd&) = delete;
    SignalFd& operator=(const SignalFd&) = delete;
    SignalFd& operator=(SignalFd&&) = delete;
    ~SignalFd() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    int fd() const { return fd_; }

  private:
    explicit SignalFd(int fd) : fd_(fd) {}
    int fd_;
};

enum class Ended { Signal, Server };

// Waits for SIGTERM, SIGINT or the end of the server task.
Result<Ended> wait_for_shutdown_signal(const rt::JoinHandle<Result<void>>& server) {
    SignalFd signals = RZ_TRY(SignalFd::open());
    for (;;) {
        auto waited = rt::wait_fd(signals.fd(), rt::FdInterest::Readable, {server.when_finished()});
        if (!waited) {
            return fail(IoError(waited.error()));
        }
        if (!waited->fd_ready) {
            return Ended::Server;
        }
        signalfd_siginfo info{};
        const ssize_t got = ::read(signals.fd(), &info, sizeof(info));
        if (got != static_cast<ssize_t>(sizeof(info))) {
            if (got < 0 && (errno == EAGAIN || errno == EINTR)) {
                continue;
            }
            // The interrupt listener failing counts as an interrupt.
            RZ_INFO(PROCESS_TARGET, "Received Ctrl+C.");
            return Ended::Signal;
        }
        // The set holds two signals, so what is not SIGTERM is SIGINT.
        if (info.ssi_signo == SIGTERM) {
            RZ_INFO(PROCESS_TARGET, "Received SIGTERM.");
        } else {
            RZ_INFO(PROCESS_TARGET, "Received Ctrl+C.");
        }
        return Ended::Signal;
    }
}

rt::JoinHandle<void> spawn_state_forwarder(log::LLMProcessLogClient client,
                                           rt::WatchReceiver<LLMState> state) {
    return rt::spawn(
        "llm-state-forward", [client = std::move(client), state = std::move(state)]() mutable {
            while (state.changed()) {
                const LLMState current = state.get_and_mark_seen();
                // A failed send is logged and the loop goes on, so a later state still gets its
                // try.
                if (auto sent = client.send_state_wait(log::LLMProcessLogState{current}); !sent) {
                    RZ_WARN(PROCESS_TARGET, rzlog::Fields({{"error", sent.error().debug_string()}}),
                            "Failed to forward LLM state update");
                }
            }
        });
}

// Sends a first sample at once and then one after each interval. The loop has no exit of its own
// and is ended through stop. The clock is held by reference, so it must outlive the task.
rt::JoinHandle<void> spawn_resource_reporter(log::LLMProcessLogClient client,
                                             const rt::Clock& clock, rt::Duration interval) {
    return rt::spawn("llm-resource", [client = std::move(client), &clock, interval] {
        ResourceSampler sampler(clock);
        for (;;) {
            if (auto sent = client.send_state_wait(log::LLMProcessLogState{sampler.sample()});
                !sent) {
                RZ_WARN(PROCESS_TARGET, rzlog::Fields({{"error", sent.error().debug_string()}}),
                        "Failed to forward LLM resource usage");
            }
            rt::sleep_for(clock, interval);
        }
    });
}

// The join makes the caller wait until the task has ended, and the reset makes a second call do
// nothing.
void stop(std::optional<rt::JoinHandle<void>>& task) {
    if (task) {
        task->abort();
        (void)task->join();
        task.reset();
    }
}

}  // namespace

Result<void> prepare_worker_signals() {
    const sigset_t signals = RZ_TRY(shutdown_signals());
    if (const int code = ::pthread_sigmask(SIG_BLOCK, &signals, nullptr); code != 0) {
        return server_os_failure("failed to block SIGTERM and SIGINT", code);
    }
    // Set before the handlers are installed, since they read it.
    signal_reader = ::pthread_self();
    struct sigaction pass {};
    pass.sa_handler = pass_to_signal_reader;
    // Restarts many system calls that the handler interrupts in a library's thread, so they do not
    // fail with EINTR.
    pass.sa_flags = SA_RESTART;
    ::sigemptyset(&pass.sa_mask);
    if (::sigaction(SIGTERM, &pass, nullptr) != 0 || ::sigaction(SIGINT, &pass, nullptr) != 0) {
        return server_os_failure("failed to pass SIGTERM and SIGINT to the main thread");
    }
    // With SIGPIPE ignored, writing to a socket whose peer has closed fails with EPIPE instead of
    // ending the process.
    if (::signal(SIGPIPE, SIG_IGN) == SIG_ERR) {
        return server_os_failure("failed to ignore SIGPIPE");
    }
    return {};
}

Result<void> run_server_task(LLMProcessLogClients clients, ServerTaskOptions options) {
    auto [state_tx, state_rx] = rt::Watch<LLMState>(LLMState::NotStarted);
    auto [shutdown_tx, shutdown_rx] = rt::Watch<bool>(false);
    const rt::Clock& clock = *options.server.clock;
    RZ_INFO(PROCESS_TARGET, "Starting LLM IPC server...");

    RZ_INFO(SERVER_TARGET, "LLM Process Server is starting...");
    auto [startup_tx, startup_rx] = rt::Oneshot<Result<void>>();
    rt::JoinHandle<Result<void>> server = rt::spawn(
        "llm-process-server", [startup = std::move(startup_tx), state = state_tx,
                               shutdown = shutdown_rx, server_options = options.server]() mutable {
            return LLMServer::start(std::move(startup), std::move(state), std::move(shutdown),
                                    std::move(server_options));
        });
    // A failed or late startup returns here, before either relay is started.
    RZ_TRY(wait_for_server_startup(server, startup_rx, clock, options.startup_timeout));

    log::REMOTE_LOG_FORWARDING_ENABLED.store(true);
    std::optional<rt::JoinHandle<void>> forwarder;
    std::optional<rt::JoinHandle<void>> reporter;
    if (clients.state) {
        forwarder = spawn_state_forwarder(std::move(*clients.state), std::move(state_rx));
    }
    if (clients.resource) {
        reporter =
            spawn_resource_reporter(std::move(*clients.resource), clock, options.resource_interval);
    }
    RZ_INFO(PROCESS_TARGET, "LLM IPC server is running. Waiting for requests...");

    // A failure to listen returns at once; dropping the shutdown sender stops the server.
    if (RZ_TRY(wait_for_shutdown_signal(server)) == Ended::Signal) {
        RZ_INFO(PROCESS_TARGET, "Shutting down LLM process server...");
        shutdown_tx.send(true);
        // The relays still run during this pause, so states sent while the server stops can reach
        // the application. When the server ended by itself there is no pause.
        rt::sleep_for(clock, options.shutdown_grace);
    }
    stop(forwarder);
    stop(reporter);
    // Two layers can fail: the outer error belongs to the task itself, the inner one is what
    // LLMServer::start returned.
    auto outcome = server.join();
    if (!outcome) {
        return fail(rt::TaskJoinError(std::move(outcome.error())));
    }
    RZ_TRY(std::move(*outcome));
    RZ_INFO(PROCESS_TARGET, "LLM IPC server is shutting down...");
    return {};
}

}  // namespace razuvod::engine::llm::process
