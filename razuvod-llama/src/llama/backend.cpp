/*
 * Concurrent callers wait in call_once until llama_backend_init has returned, then skip it.
 */
#include "llama/backend.hpp"

#include <llama.h>

#include <mutex>

namespace razuvod::llama {

void ensure_backend() {
    static std::once_flag once;
    std::call_once(once, [] { llama_backend_init(); });
}

}  // namespace razuvod::llama
