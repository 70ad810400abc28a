#pragma once

#include <chrono>
#include <optional>

#include "error_stack/result.hpp"
#include "llm/process/log/log_client.hpp"
#include "llm/process/server/llm_server.hpp"
#include "runtime/clock.hpp"

// The worker's main task: the request server, the relay of its states and resource usage, and
// the wait for a termination signal.
namespace razuvod::engine::llm::process {

// Handles of the worker's one log client: all present when the application relays the
// worker's logs, all absent otherwise.
struct LLMProcessLogClients {
    std::optional<log::LLMProcessLogClient> records;
    std::optional<log::LLMProcessLogClient> state;
    std::optional<log::LLMProcessLogClient> resource;

    static LLMProcessLogClients of(std::optional<log::LLMProcessLogClient> client) {
        return LLMProcessLogClients{client, client, client};
    }
};

struct ServerTaskOptions {
    LLMServerOptions server;
    rt::Duration startup_timeout = std::chrono::seconds(2);
    // Between telling the server to stop and stopping the reporters.
    rt::Duration shutdown_grace = std::chrono::milliseconds(250);
    rt::Duration resource_interval = std::chrono::seconds(2);
};

// Runs the worker until SIGTERM or SIGINT (which the caller has blocked in every thread, so
// they are taken from a signalfd) or until the request server ends by itself.
Result<void> run_server_task(LLMProcessLogClients clients, ServerTaskOptions options = {});

// Blocks SIGTERM and SIGINT in the calling thread (and the threads it starts later), so only
// the main task's signalfd takes them, and ignores SIGPIPE. Call before any thread of ours
// starts; a thread that a library started earlier passes the signals on to the calling thread.
Result<void> prepare_worker_signals();

}  // namespace razuvod::engine::llm::process
