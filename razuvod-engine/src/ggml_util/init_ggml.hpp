#pragma once

#include <span>
#include <string>

#include "ggml/device.hpp"

namespace razuvod::engine {

// Routes ggml's log into the application's log and logs the devices ggml reports (info level).
// Call it after install_llama_log_hook() and install_whisper_log_hook().
void init_ggml();

// "ggml devices:", then one line per device: two spaces, the description, the backend, the device
// type and the device identifier (empty when absent), separated by ":".
std::string device_list_log_text(std::span<const ggml::GGMLDevice> devices);

}  // namespace razuvod::engine
