/*
 * Sends events to a stdio stream through an spdlog colour sink that is given the line formatter at
 * construction, before the first write. The colour mode is always or never, so the caller's flag
 * decides and spdlog does not examine the stream.
 */
#include "log/terminal_sink.hpp"

#include <cstdlib>

#include <spdlog/sinks/ansicolor_sink.h>

#include "log/spdlog_bridge.hpp"

namespace razuvod::log {

TerminalSink::TerminalSink(std::FILE* out, bool colour)
    : sink_(std::make_unique<spdlog::sinks::ansicolor_sink<spdlog::details::console_mutex>>(
          out, colour ? spdlog::color_mode::always : spdlog::color_mode::never)) {
    sink_->set_formatter(detail::line_formatter());
}

// Defined here because the header only forward-declares the spdlog sink, and unique_ptr needs the
// complete type to delete it.
TerminalSink::~TerminalSink() = default;

std::shared_ptr<TerminalSink> TerminalSink::standard_error() {
    return std::make_shared<TerminalSink>(stderr, colour_allowed_by_env());
}

void TerminalSink::write(const Event& event) {
    detail::write_to_spdlog(*sink_, event);
}

void TerminalSink::flush() {
    sink_->flush();
}

bool colour_allowed_by_env() {
    return std::getenv("NO_COLOR") == nullptr;
}

}  // namespace razuvod::log
