#pragma once

#include <string_view>

namespace razuvod::engine {

// The engine library's start-up routine, run once by the application before it creates the
// engine. In this order: registers the engine's error converter and crash-report filter; makes
// sqlite-vec available on every SQLite connection opened from then on; takes a system
// information snapshot (and discards it); routes llama.cpp's and whisper.cpp's logs into the
// application's log; initialises ggml (its log and device list). Later calls do nothing.
void init();

// "1.4.0".
std::string_view get_version();

}  // namespace razuvod::engine
