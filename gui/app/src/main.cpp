// The process entry: the LLM worker when RAZUVOD_LLM_PROCESS_SERVER is set (to anything, the
// empty text included), the desktop application otherwise.

#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "error_stack/result.hpp"
#include "foreign/io_error.hpp"
#include "shell/run.hpp"

namespace {

// The worker entry; the worker process is not part of this build yet.
razuvod::Result<void> maybe_run_server_process() {
    return razuvod::fail(razuvod::IoError(std::make_error_code(std::errc::function_not_supported),
                                          "the LLM worker is not built into this program"));
}

}  // namespace

int main() {
    if (std::getenv("RAZUVOD_LLM_PROCESS_SERVER") != nullptr) {
        auto worker = maybe_run_server_process();
        if (!worker) {
            std::fprintf(stderr, "failed to start llm process server: %s\n",
                         worker.error().debug_string().c_str());
            return 1;
        }
        return 0;
    }
    return razuvod::app::shell::run();
}
