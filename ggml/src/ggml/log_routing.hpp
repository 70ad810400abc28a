#pragma once

// Routes the log output of ggml, llama.cpp and whisper.cpp into the application's log. The
// libraries hand each message to a callback as (level, text); the functions here decide the
// level and the message, and route_library_log() emits it.

#include <optional>
#include <string>
#include <string_view>

#include "log/level.hpp"

namespace razuvod::ggml {

inline constexpr std::string_view GGML_LOG_TARGET = "ggml";
inline constexpr std::string_view LLAMA_LOG_TARGET = "llama.cpp";

// The log level of a ggml message by ggml's level number (ggml_log_level): DEBUG, INFO, WARN
// and ERROR keep their level; NONE, CONT and any other number are trace.
log::Level ggml_message_level(int ggml_level);

// The log level of a llama.cpp message: as ggml's, except that CONT is debug.
log::Level llama_message_level(int ggml_level);

// A ggml message as it is logged: null counts as empty, ill-formed UTF-8 is replaced and
// trailing line feeds (only those) are removed. An empty message is still logged.
std::string ggml_message_text(const char* text);

// A llama.cpp message as it is logged: ill-formed UTF-8 replaced, all trailing Unicode white
// space removed; nothing when the text is null or nothing is left.
std::optional<std::string> llama_message_text(const char* text);

// Emits one event of `target` at `level` with `message` as it stands.
void route_library_log(std::string_view target, log::Level level, std::string_view message);

// ggml's log callback, as (level number, text). Each call is one event with target "ggml";
// a message below the level filter is neither converted nor emitted.
void route_ggml_log(int ggml_level, const char* text);

// llama.cpp's log callback with the target it logs under; each call is at most one event.
void route_llama_log(std::string_view target, int ggml_level, const char* text);

// Installs ggml's process-wide log callback, which calls route_ggml_log().
void register_tracing_log();

}  // namespace razuvod::ggml
