#pragma once

// Routes llama.cpp's and whisper.cpp's log output into the application's log, under the targets
// "llama.cpp" and "whisper.cpp".
//
// Both libraries also hand their callback to ggml, so the order of installation decides where
// ggml's own messages go: install these first and ggml's (init_ggml()) after them, so that
// ggml's messages keep the target "ggml".

#include <stop_token>
#include <string_view>

namespace razuvod::engine {

inline constexpr std::string_view WHISPER_LOG_TARGET = "whisper.cpp";

// Installs llama.cpp's log callback; only the first call in a process has an effect.
void install_llama_log_hook();

// Installs whisper.cpp's log callback, which treats messages as llama.cpp's are treated.
void install_whisper_log_hook();

// While it lives, whisper.cpp's errors on this thread are logged at debug level once `cancel`
// is requested: a recognition given up on request reports its aborted steps as failures, which
// are what was asked for. Scopes do not nest.
class WhisperCancelScope {
  public:
    explicit WhisperCancelScope(const std::stop_token& cancel);
    ~WhisperCancelScope();
    WhisperCancelScope(const WhisperCancelScope&) = delete;
    WhisperCancelScope& operator=(const WhisperCancelScope&) = delete;
};

}  // namespace razuvod::engine
