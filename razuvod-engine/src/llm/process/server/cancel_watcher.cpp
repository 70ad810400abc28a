/*
 * Runs a task that listens on a stream's cancel socket and raises a watch signal when a valid
 * cancel frame arrives. `start` spawns the task and blocks until it reports whether binding
 * worked, then hands out the watcher with the receiving end of the signal. The shared `stop` flag
 * ends the loop between connections, while aborting the task gets it out of a wait.
 */
#include "llm/process/server/cancel_watcher.hpp"

#include "error/engine_error.hpp"
#include "llm/process/frame.hpp"
#include "llm/process/local_socket.hpp"
#include "llm/process/messages/process_response.hpp"
#include "llm/process/server/server_target.hpp"
#include "log/log.hpp"
#include "runtime/channel.hpp"
#include "runtime/spawn.hpp"

namespace razuvod::engine::llm::process {
namespace {

namespace rzlog = ::razuvod::log;

// Listens until a valid cancel arrives or the watcher is aborted.
Result<void> listen_for_cancel(const std::string& name, rt::Sender<Result<void>> startup,
                               std::shared_ptr<std::atomic<bool>> stop,
                               rt::WatchSender<bool> signal) {
    RZ_DEBUG(SERVER_TARGET,
             "LLM stream cancel watcher started, setting up subscriber for service '{}'", name);
    auto path = service_name_as_name(name);
    // A bad name and a failed bind end up in the same result, so the starter hears of both through
    // `startup`.
    auto bound = path ? LocalListener::bind(*path) : std::unexpected(std::move(path.error()));
    if (!bound) {
        (void)startup.try_send(std::unexpected(std::move(bound.error())));
        return {};
    }
    LocalListener listener = std::move(*bound);
    (void)startup.try_send(Result<void>{});
    RZ_DEBUG(SERVER_TARGET, "LLM stream cancel subscriber for service '{}' is set up and running.",
             name);
    while (!stop->load()) {
        auto connection = listener.accept();
        // A failed accept ends the task without an error; `signal` is dropped with it, which the
        // receiver sees as a closed watch.
        if (!connection) {
            return {};
        }
        auto request =
            read_binary_from_stream<LLMStreamCancelRequest>(*connection, CANCEL_FRAME_CAP);
        if (!request) {
            RZ_INFO(SERVER_TARGET, rzlog::Fields({{"error", request.error().debug_string()}}),
                    "Ignored a stream cancel connection without a cancel request.");
            continue;
        }
        RZ_DEBUG(SERVER_TARGET, "Received LLM stream cancel request: Cancel");
        RZ_INFO(SERVER_TARGET, "Received LLM stream cancel request.");
        // Setting the flag makes the loop condition fail after this pass, so the signal is sent at
        // most once.
        stop->store(true);
        signal.send(true);
    }
    return {};
}

}  // namespace

Result<std::pair<CancelWatcher, rt::WatchReceiver<bool>>> CancelWatcher::start(
    const std::string& cancel_service_name, const rt::Clock& clock, rt::Duration startup_timeout) {
    auto [signal_tx, signal_rx] = rt::Watch<bool>(false);
    auto stop = std::make_shared<std::atomic<bool>>(false);
    // One slot is enough, since the listener sends a single report whichever way binding goes.
    auto [startup_tx, startup_rx] = rt::Channel<Result<void>>(1);
    auto task =
        rt::spawn("llm-stream-cancel", [name = cancel_service_name, startup = std::move(startup_tx),
                                        stop, signal = std::move(signal_tx)]() mutable {
            return listen_for_cancel(name, std::move(startup), std::move(stop), std::move(signal));
        });
    auto started = startup_rx.recv_timeout(clock, startup_timeout);
    if (started) {
        // The outer result tells whether a report came at all, the inner one whether the listener
        // was bound.
        if (!*started) {
            CancelWatcher(std::move(task), std::move(stop)).abort();
            return std::unexpected(std::move(started->error()).add_caller());
        }
        return std::pair{CancelWatcher(std::move(task), std::move(stop)), std::move(signal_rx)};
    }
    // A listener still waiting for its socket is stopped outright, so the server is not held.
    stop->store(true);
    task.abort();
    // Cancellation is the expected result of the abort above, so only a panic is worth logging.
    if (auto joined = task.join(); !joined && joined.error().is_panicked()) {
        RZ_ERROR(SERVER_TARGET, "LLM stream cancel subscriber thread failed to join: {}",
                 joined.error().text());
    }
    return fail(EngineError::llm_timeout("timed out waiting for stream cancel subscriber startup"));
}

void CancelWatcher::abort() && {
    // A moved-from watcher holds a null `stop_`, hence the check. The flag is raised before the
    // abort.
    if (stop_) {
        stop_->store(true);
    }
    if (task_.valid()) {
        task_.abort();
        // The listener's file is removed when its task unwinds; the outcome is of no interest.
        (void)task_.join();
    }
    stop_.reset();
}

}  // namespace razuvod::engine::llm::process
