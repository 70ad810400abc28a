/*
 * Receives one worker's log stream over a local socket and turns each frame into a line of this
 * process's log or an update of the watched states. Starting binds the socket, spawns the relay
 * task and waits for its first report, which comes before the worker connects. The task then
 * handles frames one by one in arrival order; a frame that is too large or undecodable costs only
 * itself, while a failed read ends the relay. The server object keeps the shutdown sender and the
 * task handle, and stopping uses both.
 */
#include "llm/process/log/log_server.hpp"

#include <chrono>
#include <utility>

#include "error/engine_error.hpp"
#include "llm/process/frame.hpp"
#include "llm/process/local_socket.hpp"
#include "llm/process/log/log_target.hpp"
#include "log/log.hpp"
#include "runtime/channel.hpp"
#include "runtime/fd_wait.hpp"
#include "runtime/select.hpp"
#include "runtime/spawn.hpp"

namespace razuvod::engine::llm::process::log {
namespace {

using namespace std::chrono_literals;
namespace rzlog = ::razuvod::log;

constexpr auto STARTUP_TIMEOUT = 2s;

// Names must match level_name exactly, including case, as the worker fills the level with the same
// function.
rzlog::Level level_of(std::string_view text) {
    for (rzlog::Level level : {rzlog::Level::Trace, rzlog::Level::Debug, rzlog::Level::Info,
                               rzlog::Level::Warn, rzlog::Level::Error}) {
        if (rzlog::level_name(level) == text) {
            return level;
        }
    }
    return rzlog::Level::Info;
}

// Everything the task needs besides its sockets and channels; it is moved into the task, so the
// watch senders live there.
struct Relay {
    std::string ipc_service_name;
    std::string model_label;
    rt::WatchSender<LLMProcessLogState> log_state;
    rt::WatchSender<LLMState> llm_state;

    // The lifecycle goes to llm_state first, so whoever wakes on log_state finds it already
    // updated. Resource usage leaves llm_state alone: after Ready and then a usage report,
    // llm_state still holds Ready while log_state holds the usage.
    void publish(const LLMProcessLogState& state) {
        if (auto lifecycle = state.llm_state()) {
            llm_state.send(*lifecycle);
        }
        log_state.send(state);
    }
};

// Accepts the worker's one connection and relays its frames until shutdown, until the worker
// closes the connection at a frame boundary, or until the stream breaks (a length that cannot
// be read, or its end within a frame).
Result<void> serve_log_relay(LocalListener listener, rt::Sender<bool> startup,
                             rt::WatchReceiver<bool> shutdown, Relay relay) {
    {
        // Nobody may wait any more: carry on all the same.
        rt::Sender<bool> reporter = std::move(startup);
        (void)reporter.try_send(true);
    }
    // The shutdown receiver is not watched during this wait; a stop before the worker connects
    // reaches the task through abort().
    LocalStream stream = RZ_TRY(listener.accept());
    for (;;) {
        // Only a wait that succeeded without the socket being ready counts as shutdown. A failed
        // wait falls through to the calls below, whose own results decide what happens.
        auto waited = rt::wait_fd(stream.fd(), rt::FdInterest::Readable, {shutdown.when_changed()});
        if (waited && !waited->fd_ready) {
            RZ_INFO(TARGET, "LLM log server received shutdown signal");
            break;
        }
        // The worker closes its end between two frames when it exits: the stream's normal end.
        if (auto closed = stream.peer_closed(); closed && *closed) {
            RZ_DEBUG(TARGET, "LLM log stream ended");
            break;
        }
        auto payload = read_frame_or_skip(stream, LOG_FRAME_CAP);
        if (!payload) {
            RZ_ERROR(TARGET, rzlog::Fields({{"error", payload.error().debug_string()}}),
                     "LLM log server failed to read length");
            // After a failed read the start of the next frame is unknown, so the loop cannot go
            // on.
            break;
        }
        // A frame that cannot be read is passed over: the stream still stands at the next one.
        if (!*payload) {
            RZ_ERROR(TARGET, "LLM log server skipped a frame over {} bytes", LOG_FRAME_CAP);
            continue;
        }
        bare::Reader reader(**payload);
        auto request = LLMProcessLogRequest::decode(reader);
        if (!request) {
            RZ_ERROR(TARGET, rzlog::Fields({{"error", request.error().debug_string()}}),
                     "LLM log server skipped a frame it could not decode");
            // The payload was taken off the stream whole before decoding, so the next read starts
            // at a new frame.
            continue;
        }
        if (const auto* record = std::get_if<LLMProcessLogRecord>(&request->value)) {
            emit_log_record(*record, relay.model_label, relay.ipc_service_name);
        } else {
            // The worker sends waiting states ahead of waiting records, so a state may arrive
            // before records that were queued earlier.
            relay.publish(std::get<LLMProcessLogState>(request->value));
        }
    }
    RZ_INFO(TARGET, "LLM log server is shutting down");
    return {};
}

}  // namespace

void emit_log_record(const LLMProcessLogRecord& record, std::string_view model_label,
                     std::string_view ipc_service_name) {
    const rzlog::Level level = level_of(record.level);
    // The filter is asked about the relay's TARGET; the worker's own target is only passed on as a
    // field.
    if (!rzlog::enabled(level, TARGET)) {
        return;
    }
    rzlog::Event event;
    event.level = level;
    event.target = TARGET;
    event.message = record.message;
    event.fields = {{"span", "llm_remote"},
                    {"pid", record.pid},
                    {"model", model_label},
                    {"service", ipc_service_name},
                    {"target", record.target}};
    // The record carries no time, so this is when it was relayed, not when the worker logged it.
    event.time = std::chrono::system_clock::now();
    rzlog::emit(event);
}

Result<LLMProcessLogServer> LLMProcessLogServer::start(
    const std::string& log_service_name, std::string ipc_service_name, std::string model_label,
    rt::WatchSender<LLMProcessLogState> log_state, rt::WatchSender<LLMState> llm_state,
    const rt::Clock& clock) {
    RZ_INFO(TARGET,
            rzlog::Fields({{"service", ipc_service_name},
                           {"model", model_label},
                           {"log_service", log_service_name}}),
            "Starting LLM log server");
    auto [shutdown_tx, shutdown_rx] = rt::Watch<bool>(false);
    auto [startup_tx, startup_rx] = rt::Channel<bool>(1);
    // Name and socket are dealt with before the task exists, so their errors are returned directly
    // instead of surfacing as a startup timeout.
    const auto path = RZ_TRY(service_name_as_name(log_service_name));
    LocalListener listener = RZ_TRY(LocalListener::bind(path));
    auto task = rt::spawn("llm-log-server",
                          [listener = std::move(listener), startup = std::move(startup_tx),
                           shutdown = std::move(shutdown_rx),
                           relay = Relay{std::move(ipc_service_name), std::move(model_label),
                                         std::move(log_state), std::move(llm_state)}]() mutable {
                              return serve_log_relay(std::move(listener), std::move(startup),
                                                     std::move(shutdown), std::move(relay));
                          });
    auto started = startup_rx.recv_timeout(clock, STARTUP_TIMEOUT);
    if (!started) {
        // The task ends once it sees the shutdown sender gone; it is not aborted here.
        if (started.error().is_timeout()) {
            return std::unexpected(
                ErrorStack::create(EngineError::llm_timeout("LLM log server startup timeout"))
                    .push_context("deadline has elapsed"));
        }
        // Reached for a receive error other than the timeout, such as the task dropping its sender
        // without a report.
        return fail(EngineError::llm_log_service_start_failed("Startup channel closed"));
    }
    return LLMProcessLogServer(std::move(shutdown_tx), std::move(task));
}

// A moved-from optional would still hold a value, and the other object's stop() would then send
// through an emptied sender; the exchange leaves it unset.
LLMProcessLogServer::LLMProcessLogServer(LLMProcessLogServer&& other) noexcept
    : shutdown_(std::exchange(other.shutdown_, std::nullopt)), task_(std::move(other.task_)) {}

LLMProcessLogServer& LLMProcessLogServer::operator=(LLMProcessLogServer&& other) noexcept {
    if (this != &other) {
        // The relay held so far is signalled and aborted before its handles are overwritten, but
        // its end is not awaited here.
        stop();
        shutdown_ = std::exchange(other.shutdown_, std::nullopt);
        task_ = std::move(other.task_);
    }
    return *this;
}

LLMProcessLogServer::~LLMProcessLogServer() {
    stop();
}

void LLMProcessLogServer::stop_and_wait() {
    stop();
    if (task_.valid()) {
        // The handle is kept afterwards, so the destructor's stop() calls abort() once more on the
        // ended task.
        rt::select_biased({task_.when_finished()});
    }
}

// The signal lets a task waiting between frames leave its loop, and the abort reaches one waiting
// elsewhere, such as in accept. Resetting the sender means the signal is sent once, however often
// this runs.
void LLMProcessLogServer::stop() {
    if (shutdown_) {
        shutdown_->send(true);
        shutdown_.reset();
    }
    if (task_.valid()) {
        task_.abort();
    }
}

}  // namespace razuvod::engine::llm::process::log
