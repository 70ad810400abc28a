/*
 * Runs the engine's process-wide setup behind a once flag and answers the version.
 */
#include "engine/init.hpp"

#include <mutex>

#include "engine/sqlite_vec_extension.hpp"
#include "error/engine_error_hooks.hpp"
#include "ggml_util/init_ggml.hpp"
#include "ggml_util/library_log_hooks.hpp"
#include "ggml_util/system_info.hpp"
#include "util/version.hpp"

namespace razuvod::engine {

void init() {
    static std::once_flag once;
    // Concurrent callers wait here until the first run has ended; if a step throws, the next call
    // starts again from the first step.
    std::call_once(once, [] {
        register_error_hooks();
        register_sqlite_vec();
        (void)get_sys_info();
        install_llama_log_hook();
        install_whisper_log_hook();
        init_ggml();
    });
}

std::string_view get_version() {
    return ENGINE_VERSION;
}

}  // namespace razuvod::engine
