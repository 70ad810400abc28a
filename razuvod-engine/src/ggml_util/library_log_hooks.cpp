/*
 * Passes the log messages of llama.cpp and whisper.cpp to one routing function, each library under
 * its own target. A per-thread pointer, set while a WhisperCancelScope lives, lets the whisper
 * callback lower errors that follow a requested cancel.
 */
#include "ggml_util/library_log_hooks.hpp"

#include <llama.h>
#include <whisper.h>

#include <mutex>

#include "ggml/log_routing.hpp"

namespace razuvod::engine {

namespace {

void llama_log_to_tracing(ggml_log_level level, const char* text, void* /*user_data*/) {
    ggml::route_llama_log(ggml::LLAMA_LOG_TARGET, level, text);
}

// The cancel of the recognition running on this thread, if any.
thread_local const std::stop_token* running_cancel = nullptr;

void whisper_log_to_tracing(ggml_log_level level, const char* text, void* /*user_data*/) {
    // A message raised on another thread sees that thread's own pointer, so it keeps its level.
    if (level == GGML_LOG_LEVEL_ERROR && running_cancel != nullptr &&
        running_cancel->stop_requested()) {
        level = GGML_LOG_LEVEL_DEBUG;
    }
    ggml::route_llama_log(WHISPER_LOG_TARGET, level, text);
}

}  // namespace

void install_llama_log_hook() {
    static std::once_flag installed;
    std::call_once(installed, [] { llama_log_set(&llama_log_to_tracing, nullptr); });
}

void install_whisper_log_hook() {
    whisper_log_set(&whisper_log_to_tracing, nullptr);
}

WhisperCancelScope::WhisperCancelScope(const std::stop_token& cancel) {
    // Only the address is kept, so the token must outlive the scope.
    running_cancel = &cancel;
}

WhisperCancelScope::~WhisperCancelScope() {
    running_cancel = nullptr;
}

}  // namespace razuvod::engine
