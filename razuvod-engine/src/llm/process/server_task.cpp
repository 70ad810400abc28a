#include "llm/process/server_task.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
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

std::unexpected<ErrorStack> os_failure(std::string what, int code = errno,
                                       Location where = std::source_location::current()) {
    return fail(IoError(std::error_code(code, std::generic_category()), std::move(what)), where);
}

Result<sigset_t> shutdown_signals() {
    sigset_t signals;
    if (::sigemptyset(&signals) != 0 || ::sigaddset(&signals, SIGTERM) != 0 ||
        ::sigaddset(&signals, SIGINT) != 0) {
        return os_failure("failed to build the signal set");
    }
    return signals;
}

// The write end of the pipe the shutdown signals' handler writes their numbers to; -1 until
// prepare_worker_signals made it. A pipe rather than a signalfd: a signalfd sees a signal only
// while every thread blocks it, and libraries start threads of their own before main (OpenBLAS
// starts its pool when it loads), which would take SIGTERM with its default action and end the
// process.
std::atomic<int> signal_pipe_write{-1};
int signal_pipe_read = -1;

extern "C" void on_shutdown_signal(int signal) {
    const int saved = errno;
    const auto number = static_cast<unsigned char>(signal);
    (void)::write(signal_pipe_write.load(std::memory_order_relaxed), &number, 1);
    errno = saved;
}

// Lets the shutdown signals reach the calling thread until dropped, so a signal held pending
// because every thread blocks it is handled while that thread waits for it.
class UnblockedShutdownSignals {
  public:
    static Result<UnblockedShutdownSignals> open() {
        sigset_t signals = RZ_TRY(shutdown_signals());
        if (const int code = ::pthread_sigmask(SIG_UNBLOCK, &signals, nullptr); code != 0) {
            return os_failure("failed to listen for SIGTERM", code);
        }
        return UnblockedShutdownSignals(signals);
    }
    UnblockedShutdownSignals(UnblockedShutdownSignals&& other) noexcept
        : signals_(other.signals_), blocked_again_(std::exchange(other.blocked_again_, true)) {}
    UnblockedShutdownSignals(const UnblockedShutdownSignals&) = delete;
    UnblockedShutdownSignals& operator=(const UnblockedShutdownSignals&) = delete;
    UnblockedShutdownSignals& operator=(UnblockedShutdownSignals&&) = delete;
    ~UnblockedShutdownSignals() {
        if (!blocked_again_) {
            (void)::pthread_sigmask(SIG_BLOCK, &signals_, nullptr);
        }
    }

  private:
    explicit UnblockedShutdownSignals(sigset_t signals) : signals_(signals) {}
    sigset_t signals_;
    bool blocked_again_ = false;
};

enum class Ended { Signal, Server };

// Waits for SIGTERM, SIGINT or the end of the server task.
Result<Ended> wait_for_shutdown_signal(const rt::JoinHandle<Result<void>>& server) {
    if (signal_pipe_read < 0) {
        return fail(IoError(std::make_error_code(std::errc::bad_file_descriptor),
                            "the shutdown signals are not prepared"));
    }
    const UnblockedShutdownSignals unblocked = RZ_TRY(UnblockedShutdownSignals::open());
    for (;;) {
        auto waited =
            rt::wait_fd(signal_pipe_read, rt::FdInterest::Readable, {server.when_finished()});
        if (!waited) {
            return fail(IoError(waited.error()));
        }
        if (!waited->fd_ready) {
            return Ended::Server;
        }
        unsigned char number = 0;
        const ssize_t got = ::read(signal_pipe_read, &number, 1);
        if (got != 1) {
            if (got < 0 && (errno == EAGAIN || errno == EINTR)) {
                continue;
            }
            // The interrupt listener failing counts as an interrupt.
            RZ_INFO(PROCESS_TARGET, "Received Ctrl+C.");
            return Ended::Signal;
        }
        if (number == SIGTERM) {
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
                if (auto sent = client.send_state_wait(log::LLMProcessLogState{current}); !sent) {
                    RZ_WARN(PROCESS_TARGET, rzlog::Fields({{"error", sent.error().debug_string()}}),
                            "Failed to forward LLM state update");
                }
            }
        });
}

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
        return os_failure("failed to block SIGTERM and SIGINT", code);
    }
    if (signal_pipe_read < 0) {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) {
            return os_failure("failed to make the shutdown signals' pipe");
        }
        signal_pipe_read = ends[0];
        signal_pipe_write.store(ends[1]);
    }
    struct sigaction action {};
    action.sa_handler = on_shutdown_signal;
    action.sa_mask = signals;
    action.sa_flags = SA_RESTART;
    if (::sigaction(SIGTERM, &action, nullptr) != 0 || ::sigaction(SIGINT, &action, nullptr) != 0) {
        return os_failure("failed to handle SIGTERM and SIGINT");
    }
    if (::signal(SIGPIPE, SIG_IGN) == SIG_ERR) {
        return os_failure("failed to ignore SIGPIPE");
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
        rt::sleep_for(clock, options.shutdown_grace);
    }
    stop(forwarder);
    stop(reporter);
    auto outcome = server.join();
    if (!outcome) {
        return fail(rt::TaskJoinError(std::move(outcome.error())));
    }
    RZ_TRY(std::move(*outcome));
    RZ_INFO(PROCESS_TARGET, "LLM IPC server is shutting down...");
    return {};
}

}  // namespace razuvod::engine::llm::process
