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

// Runs the worker until SIGTERM or SIGINT (handled as prepare_worker_signals set up, whichever
// thread they reach) or until the request server ends by itself.
Result<void> run_server_task(LLMProcessLogClients clients, ServerTaskOptions options = {});

// Hands SIGTERM and SIGINT to a handler that tells run_server_task, whichever thread they reach
// (threads that libraries start before main among them), and blocks them in the calling thread and
// the threads it starts later, so none of ours is interrupted by them but the one waiting for
// them; ignores SIGPIPE. Call before any thread of ours starts.
Result<void> prepare_worker_signals();

}  // namespace razuvod::engine::llm::process
