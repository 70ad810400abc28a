// The process entry: the LLM worker when RAZUVOD_LLM_PROCESS_SERVER is set (to anything, the
// empty text included), the desktop application otherwise.

#include <cstdio>

#include "error_stack/result.hpp"
#include "llm/process/server_process.hpp"
#include "window/run.hpp"

int main() {
    // First thing: the worker blocks its termination signals before any thread starts.
    auto worker = razuvod::engine::llm::process::maybe_run_server_process();
    if (!worker) {
        std::fprintf(stderr, "failed to start llm process server: %s\n",
                     worker.error().debug_string().c_str());
        return 1;
    }
    if (*worker) {
        return 0;
    }
    return razuvod::app::shell::run();
}
