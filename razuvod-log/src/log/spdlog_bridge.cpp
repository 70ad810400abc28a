/*
 * Prints events through spdlog sinks without letting spdlog lay out the line. write_to_spdlog
 * renders the whole event with format_line and passes the text as the message payload; the
 * formatter from line_formatter then copies that payload and adds the newline. The sink must have
 * been given that formatter beforehand, or it would put its own pattern around a finished line.
 */
#include "log/spdlog_bridge.hpp"

#include <string>

#include <spdlog/details/log_msg.h>
#include <spdlog/formatter.h>

#include "log/line_format.hpp"

namespace razuvod::log::detail {
namespace {

spdlog::level::level_enum spdlog_level(Level level) {
    switch (level) {
        case Level::Trace:
            return spdlog::level::trace;
        case Level::Debug:
            return spdlog::level::debug;
        case Level::Info:
            return spdlog::level::info;
        case Level::Warn:
            return spdlog::level::warn;
        case Level::Error:
            return spdlog::level::err;
    }
    return spdlog::level::err;
}

class LineFormatter final : public spdlog::formatter {
  public:
    void format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) override {
        dest.append(msg.payload.begin(), msg.payload.end());
        dest.push_back('\n');
        // A payload that ends before the level column gets no colour range, so the sink is never
        // pointed past the text. The range fields are mutable in spdlog, hence writable through a
        // const message.
        if (msg.payload.size() >= level_column_end) {
            msg.color_range_start = level_column_begin;
            msg.color_range_end = level_column_end;
        }
    }

    std::unique_ptr<spdlog::formatter> clone() const override {
        return std::make_unique<LineFormatter>();
    }
};

}  // namespace

void write_to_spdlog(spdlog::sinks::sink& sink, const Event& event) {
    const std::string line = format_line(event);
    // The message only views `line`, which therefore has to live until log() returns.
    const spdlog::details::log_msg message(spdlog::source_loc{}, spdlog::string_view_t{},
                                           spdlog_level(event.level),
                                           spdlog::string_view_t(line.data(), line.size()));
    sink.log(message);
}

std::unique_ptr<spdlog::formatter> line_formatter() {
    return std::make_unique<LineFormatter>();
}

}  // namespace razuvod::log::detail
