#pragma once

// Routes llama.cpp's and whisper.cpp's log output into the application's log, under the targets
// "llama.cpp" and "whisper.cpp".
//
// Both libraries also hand their callback to ggml, so the order of installation decides where
// ggml's own messages go: install these first and ggml's (init_ggml()) after them, so that
// ggml's messages keep the target "ggml".

#include <string_view>

namespace razuvod::engine {

inline constexpr std::string_view WHISPER_LOG_TARGET = "whisper.cpp";

// Installs llama.cpp's log callback; only the first call in a process has an effect.
void install_llama_log_hook();

// Installs whisper.cpp's log callback, which treats messages as llama.cpp's are treated.
void install_whisper_log_hook();

}  // namespace razuvod::engine
