#pragma once

#include "error_stack/result.hpp"
#include "llm/process/server_task.hpp"

namespace razuvod::engine::llm::process {

// The worker-mode entry of the program: false at once when RAZUVOD_LLM_PROCESS_SERVER is
// absent; otherwise it runs the worker until it is told to stop and answers true after a
// graceful shutdown. Call it first thing in main, before any thread starts: it blocks SIGTERM
// and SIGINT for the signal wait of the main task.
Result<bool> maybe_run_server_process(ServerTaskOptions options = {});

}  // namespace razuvod::engine::llm::process
