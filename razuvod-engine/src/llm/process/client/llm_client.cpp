/*
 * Starts, watches and resets the worker process of one client, and turns its failures into errors
 * that carry the tail of the worker's log. Readiness begins with a ping; when nothing answers, a
 * worker is spawned behind a fresh log relay and pinged until it replies, exits or runs out of
 * time. The held worker, the relay and the initialized flag are shared by all copies of the handle
 * behind one mutex, which is released before sleeping, stopping the relay or reading a log. A
 * reset asks for shutdown, waits, kills, stops the relay and only then publishes NotStarted.
 */
#include "llm/process/client/llm_client.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <cstdlib>
#include <utility>

#include "error/engine_error.hpp"
#include "file/file_descriptor.hpp"
#include "llm/process/client/client_service_names.hpp"
#include "llm/process/client/log_target.hpp"
#include "llm/process/client/server_log_file.hpp"
#include "llm/process/local_socket.hpp"
#include "log/log.hpp"
#include "runtime/select.hpp"

namespace razuvod::engine::llm::process {
namespace {

namespace rzlog = ::razuvod::log;

// Counts all starts, not just the retries: attempt 0 and attempt 1, with one reset between them.
constexpr int START_ATTEMPTS = 2;

// A duration as "60s", "300ms" or "1500us".
std::string duration_text(rt::Duration duration) {
    using namespace std::chrono;
    // The largest unit that divides the duration exactly wins, so nothing is rounded: 60000 ms
    // prints as "60s", while 1500 ms leaves half a second over and prints as "1500ms".
    if (duration % seconds(1) == nanoseconds(0)) {
        return fmt::format("{}s", duration_cast<seconds>(duration).count());
    }
    if (duration % milliseconds(1) == nanoseconds(0)) {
        return fmt::format("{}ms", duration_cast<milliseconds>(duration).count());
    }
    return fmt::format("{}ns", duration.count());
}

// The descriptor is lent to the worker at spawn; the path outlives it in ServerChildProcess, so
// that excerpts can be read later.
struct WorkerLogFileHandle {
    std::filesystem::path path;
    FileDescriptor file;
};

// A fresh private file for the worker's standard output and error. Failures are not reported:
// the worker then writes to the null device and later excerpts are empty.
std::optional<WorkerLogFileHandle> prepare_log_file(const LLMClientOptions& options) {
    auto directory = options.log_directory ? Result<std::filesystem::path>(*options.log_directory)
                                           : socket_directory();
    if (!directory) {
        return std::nullopt;
    }
    auto path = build_server_log_path(*directory);
    if (!path) {
        return std::nullopt;
    }
    auto fd = create_server_log_file(*path);
    if (!fd) {
        return std::nullopt;
    }
    return WorkerLogFileHandle{std::move(*path), FileDescriptor(*fd)};
}

}  // namespace

// Only the sender of each watch is kept; readers subscribe later through the client. Both states
// start at NotStarted, the same values a reset publishes.
LLMClientInner::LLMClientInner(std::string service_name, std::string model_label,
                               LLMClientOptions options)
    : service_name(std::move(service_name)),
      model_label(std::move(model_label)),
      llm_state(rt::Watch<LLMState>(LLMState::NotStarted).sender),
      log_state(rt::Watch<log::LLMProcessLogState>({LLMState::NotStarted}).sender),
      options(std::move(options)) {}

// Members are destroyed in reverse order of declaration, so the log server goes before the child.
// Moving either member in the struct changes that order.
LLMClientInner::~LLMClientInner() = default;

// The service name is made once here and kept for the client's life, so a respawned worker listens
// under the same name as the one before it.
LLMClient LLMClient::new_with_model_label(std::string model_label, LLMClientOptions options) {
    return LLMClient(std::make_shared<LLMClientInner>(build_service_name(), std::move(model_label),
                                                      std::move(options)));
}

rt::WatchReceiver<log::LLMProcessLogState> LLMClient::get_process_log_state_watch_receiver() const {
    return inner_->log_state.subscribe();
}

rt::WatchReceiver<LLMState> LLMClient::get_llm_state_watch_receiver() const {
    return inner_->llm_state.subscribe();
}

Result<void> LLMClient::ensure_server_ready() {
    const std::string& service = inner_->service_name;
    const LLMClientOptions& options = inner_->options;
    // A request socket that cannot be named would only show as a worker never ready.
    RZ_TRY(service_name_as_name(service));
    // The ping comes before the initialized check, so a worker that answers is used whether or not
    // a model was loaded.
    if (ping_server_raw(service)) {
        return {};
    }
    {
        std::lock_guard lock(inner_->mutex);
        // A new worker would not have the loaded model, so a client that has initialized one
        // reports a fatal error instead of spawning.
        if (inner_->initialized) {
            return fail(EngineError::llm_fatal_process(
                std::nullopt, "Initialized LLM child process is no longer reachable",
                "Explicit recovery is required; automatic respawn is disabled"));
        }
    }
    // Kept from the latest failed ping, to become the cause of the final time-out error.
    std::optional<ErrorStack> last_ping_error;
    for (int attempt = 0; attempt < START_ATTEMPTS; ++attempt) {
        RZ_TRY(spawn_server_process_if_needed());
        const rt::Instant start = options.clock->now();
        // Each attempt has its own window. With the defaults, pings that fail at once repeat about
        // every 50 ms, and pings that time out about every 350 ms (300 ms of waiting plus the
        // pause).
        while (options.clock->now() - start <= options.ready_window) {
            auto ping = ping_server_raw(service);
            if (ping) {
                return {};
            }
            last_ping_error = std::move(ping.error());
            // An exited worker cannot answer any more, so the rest of the window is skipped.
            // Attempt 0 breaks out to the reset and a second start; attempt 1 returns the exit
            // error, which has the status and log excerpt.
            auto alive = check_server_process_alive();
            if (!alive) {
                if (attempt + 1 == START_ATTEMPTS) {
                    return alive;
                }
                break;
            }
            rt::sleep_for(*options.clock, options.ping_interval);
        }
        if (attempt + 1 < START_ATTEMPTS) {
            RZ_WARN(LLM_CLIENT_LOG_TARGET,
                    "LLM server was not ready within {}, retrying startup ({}/{})",
                    duration_text(options.ready_window), attempt + 1, START_ATTEMPTS);
            // Without this reset a worker that runs but does not answer would stay held, and the
            // next spawn step would return early without starting another.
            RZ_TRY(reset_server_process());
        }
    }
    // Read before the reset, which forgets the child and with it the path of its log file.
    const std::string excerpt = read_server_log_excerpt();
    RZ_TRY(reset_server_process());
    RZ_TRY(check_server_process_alive());
    ErrorStack timeout =
        ErrorStack::create(EngineError::llm_timeout("LLM server startup timeout"))
            .push_context(fmt::format(
                "failed to connect IPC server within startup timeout after {} attempts{}",
                START_ATTEMPTS, excerpt));
    if (last_ping_error) {
        return std::unexpected(std::move(timeout).chain(std::move(*last_ping_error)));
    }
    return std::unexpected(std::move(timeout));
}

Result<void> LLMClient::spawn_server_process_if_needed() {
    {
        std::lock_guard lock(inner_->mutex);
        if (inner_->child) {
            // An empty status means the worker is still running, so it is kept. One that has
            // exited is dropped here, and a new one is started below.
            if (!RZ_TRY(inner_->child->child.try_wait())) {
                return {};
            }
            inner_->child.reset();
        }
    }
    // The relay has to come before the worker: spawn_worker passes the relay's name on only when a
    // log server is already held.
    start_log_server();
    RZ_INFO(LLM_CLIENT_LOG_TARGET,
            rzlog::Fields({{"model", inner_->model_label}, {"service", inner_->service_name}}),
            "Spawning LLM server process...");
    ServerChildProcess spawned = RZ_TRY(spawn_worker());
    RZ_INFO(LLM_CLIENT_LOG_TARGET,
            rzlog::Fields({{"pid", static_cast<std::int64_t>(spawned.child.pid())},
                           {"model", inner_->model_label},
                           {"service", inner_->service_name}}),
            "Spawned LLM server process");
    if (spawned.log_path) {
        RZ_INFO(LLM_CLIENT_LOG_TARGET, "LLM server process log: {}", spawned.log_path->string());
    }
    // Stored only after a successful spawn, so a failed one leaves no child behind.
    std::lock_guard lock(inner_->mutex);
    inner_->child = std::make_unique<ServerChildProcess>(std::move(spawned));
    return {};
}

void LLMClient::start_log_server() {
    // A relay serves one worker's connection. No worker runs here, so a relay still held served
    // a worker that has gone (or never connected): the next worker gets a fresh one.
    stop_log_server();
    auto started = log::LLMProcessLogServer::start(
        build_log_service_name(inner_->service_name), inner_->service_name, inner_->model_label,
        inner_->log_state, inner_->llm_state, *inner_->options.clock);
    if (!started) {
        RZ_WARN(LLM_CLIENT_LOG_TARGET, "Failed to start LLM IPC log server: {}",
                started.error().to_string());
        // Not an error for the caller: log_server stays empty, and the worker is started without a
        // relay name.
        return;
    }
    std::lock_guard lock(inner_->mutex);
    inner_->log_server.emplace(std::move(*started));
}

void LLMClient::stop_log_server() {
    // The relay is moved out under the mutex and stopped after its release, so other calls are not
    // blocked while it winds down. With no relay held this does nothing.
    std::optional<log::LLMProcessLogServer> relay;
    {
        std::lock_guard lock(inner_->mutex);
        if (inner_->log_server) {
            relay.emplace(std::move(*inner_->log_server));
            inner_->log_server.reset();
        }
    }
    if (relay) {
        relay->stop_and_wait();
    }
}

Result<ServerChildProcess> LLMClient::spawn_worker() {
    const LLMClientOptions& options = inner_->options;
    WorkerSpawn spawn{options.executable.value_or("/proc/self/exe"), {}, {}};
    spawn.environment = {{"RAZUVOD_LLM_PROCESS_SERVER", "1"},
                         {"RAZUVOD_LLM_PROCESS_SERVICE_NAME", inner_->service_name}};
    {
        std::lock_guard lock(inner_->mutex);
        if (inner_->log_server) {
            spawn.environment.emplace_back("RAZUVOD_LLM_PROCESS_LOG_SERVICE_NAME",
                                           build_log_service_name(inner_->service_name));
        } else {
            // Without a relay the worker must not connect to one named in this environment.
            spawn.removed.emplace_back("RAZUVOD_LLM_PROCESS_LOG_SERVICE_NAME");
        }
    }
    spawn.environment.emplace_back("RAZUVOD_LLM_PROCESS_CLIENT_PID", std::to_string(::getpid()));

    // Only the presence of the variable counts, so an empty value or "0" also makes the worker
    // inherit the standard streams.
    const bool inherit = std::getenv("RAZUVOD_LLM_PROCESS_INHERIT_STDIO") != nullptr;
    std::optional<WorkerLogFileHandle> log_file =
        inherit ? std::nullopt : prepare_log_file(inner_->options);
    // The value -1 stands for no log file. The handle stays in scope until the spawn has returned,
    // so the descriptor passed here is still held by it at that point.
    spawn.stdio = {inherit, log_file ? log_file->file.get() : -1};
    WorkerChild child = RZ_TRY(WorkerChild::spawn(spawn));
    return ServerChildProcess{std::move(child),
                              log_file ? std::optional(std::move(log_file->path)) : std::nullopt};
}

// Success also covers the case of no held worker, so it does not prove that one is running. An
// exited worker is taken out of the shared state, which makes a second call succeed.
Result<void> LLMClient::check_server_process_alive() {
    std::unique_ptr<ServerChildProcess> exited;
    std::optional<ExitStatus> status;
    {
        std::lock_guard lock(inner_->mutex);
        if (!inner_->child) {
            return {};
        }
        status = RZ_TRY(inner_->child->child.try_wait());
        if (!status) {
            return {};
        }
        exited = std::move(inner_->child);
    }
    // Uses the path of the worker just taken out; read_server_log_excerpt would find no child by
    // now and return nothing.
    const std::string excerpt =
        exited->log_path ? read_server_log_excerpt_from_path(*exited->log_path) : std::string();
    return fail(EngineError::llm_process_unavailable(fmt::format(
        "LLM server process exited before becoming ready: {}{}", status->to_string(), excerpt)));
}

// Leaves the initialized flag as it is, so resetting a client that has loaded a model does not
// allow a new spawn.
Result<void> LLMClient::reset_server_process() {
    RZ_INFO(LLM_CLIENT_LOG_TARGET, "Resetting LLM server process...");
    const LLMClientOptions& options = inner_->options;
    if (is_server_accessible(inner_->service_name)) {
        RZ_INFO(LLM_CLIENT_LOG_TARGET, "LLM server is accessible, sending shutdown request...");
        // The outcome of the request is not looked at: the wait and the kill below deal with a
        // worker that ignores it.
        send_shutdown(inner_->service_name);
    }
    const rt::Instant start = options.clock->now();
    // With the defaults this checks about every 100 ms for 5 seconds. It ends early when no worker
    // is held or the held one has exited, and the lock is released before each sleep.
    while (options.clock->now() - start <= options.reset_wait) {
        {
            std::lock_guard lock(inner_->mutex);
            if (!inner_->child || RZ_TRY(inner_->child->child.try_wait())) {
                break;
            }
        }
        rt::sleep_for(*options.clock, options.reset_poll);
    }
    // Taking the child out under the mutex lets the kill and the destruction of the handle run
    // without it.
    std::unique_ptr<ServerChildProcess> taken;
    {
        std::lock_guard lock(inner_->mutex);
        taken = std::move(inner_->child);
    }
    if (taken && !RZ_TRY(taken->child.try_wait())) {
        (void)taken->child.kill();
    }
    taken.reset();

    {
        std::lock_guard lock(inner_->mutex);
        inner_->child.reset();
    }
    // Stopping the relay first, so it cannot overwrite the states written next.
    stop_log_server();
    inner_->llm_state.send(LLMState::NotStarted);
    inner_->log_state.send({LLMState::NotStarted});
    return {};
}

void LLMClient::cleanup_fatal_process() {
    if (auto reset = reset_server_process(); !reset) {
        RZ_ERROR(LLM_CLIENT_LOG_TARGET, rzlog::Fields({{"error", reset.error().debug_string()}}),
                 "Failed to clean up fatal LLM child process");
    }
}

// The guard is held until the function returns, so the reset waits its turn behind requests that
// already have a place in the GPU queue.
Result<void> LLMClient::close() {
    const FifoGuard place = RZ_TRY(enter_parent_ggml_queue());
    return reset_server_process();
}

// Opens a connection and drops it without sending a frame. This shows that something is listening,
// not that it answers; only a ping tells that.
bool LLMClient::is_server_accessible(std::string_view service_name) {
    auto path = service_name_as_name(service_name);
    return path && connect_local(*path).has_value();
}

std::string LLMClient::read_server_log_excerpt() const {
    std::optional<std::filesystem::path> path;
    {
        std::lock_guard lock(inner_->mutex);
        if (inner_->child) {
            path = inner_->child->log_path;
        }
    }
    return path ? read_server_log_excerpt_from_path(*path) : std::string();
}

std::string LLMClient::read_server_exit_diagnostic() const {
    // Remembered to recognise the worker after the wait, during which the mutex is free and
    // another call may take or replace it.
    pid_t pid = -1;
    std::optional<Result<WorkerExitWatch>> exit_watch;
    {
        std::lock_guard lock(inner_->mutex);
        if (!inner_->child) {
            return {};
        }
        pid = inner_->child->child.pid();
        // The watch is made under the mutex but waited on without it, so the wait below does not
        // touch the shared child.
        exit_watch.emplace(inner_->child->child.exit_watch());
    }
    // The connection closes while a killed worker is still ending: give it a moment, without
    // the mutex, so the client's other calls go on meanwhile.
    Result<void> waited;
    if (*exit_watch) {
        const rt::Clock& clock = *inner_->options.clock;
        waited = (*exit_watch)->wait_until(clock, clock.now() + inner_->options.exit_grace);
    } else {
        waited = std::unexpected(std::move(exit_watch->error()));
    }
    std::string state;
    {
        std::lock_guard lock(inner_->mutex);
        if (!waited) {
            state = fmt::format("failed to read exit status: {}", waited.error().to_string());
        } else if (!inner_->child || inner_->child->child.pid() != pid) {
            // Another call took the worker while this one waited: it has ended and been reaped.
            state = "ended; its exit status was taken by another call";
        } else if (auto status = inner_->child->child.try_wait(); !status) {
            state = fmt::format("failed to read exit status: {}", status.error().to_string());
        } else if (*status) {
            state = fmt::format("exited: {}", (*status)->to_string());
        } else {
            state = "still running after IPC disconnect";
        }
    }
    // The excerpt is read after the block above has released the mutex, because
    // read_server_log_excerpt locks it again and std::mutex is not recursive.
    return fmt::format("\n--- child process ---\n{}{}", state, read_server_log_excerpt());
}

}  // namespace razuvod::engine::llm::process
