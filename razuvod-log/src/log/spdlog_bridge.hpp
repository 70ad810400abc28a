#pragma once

#include <memory>

#include <spdlog/sinks/sink.h>

#include "log/event.hpp"

namespace razuvod::log::detail {

// Hands one formatted event to an spdlog sink, with the level's columns marked for colour.
void write_to_spdlog(spdlog::sinks::sink& sink, const Event& event);

// A formatter that writes our preformatted line and marks the level for colouring.
std::unique_ptr<spdlog::formatter> line_formatter();

}  // namespace razuvod::log::detail
