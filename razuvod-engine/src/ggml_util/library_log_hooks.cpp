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

void whisper_log_to_tracing(ggml_log_level level, const char* text, void* /*user_data*/) {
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

}  // namespace razuvod::engine
