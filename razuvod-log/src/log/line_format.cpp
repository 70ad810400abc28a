#include "log/line_format.hpp"

#include <ctime>

#include <fmt/format.h>

namespace razuvod::log {
namespace {

void append_time(fmt::memory_buffer& out, std::chrono::system_clock::time_point time) {
    const auto since_epoch = time.time_since_epoch();
    auto seconds = std::chrono::floor<std::chrono::seconds>(since_epoch);
    const auto micros =
        std::chrono::duration_cast<std::chrono::microseconds>(since_epoch - seconds);
    const std::time_t whole = static_cast<std::time_t>(seconds.count());
    std::tm utc{};
    gmtime_r(&whole, &utc);
    fmt::format_to(std::back_inserter(out), "{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}Z",
                   utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min,
                   utc.tm_sec, micros.count());
}

}  // namespace

std::string format_line(const Event& event) {
    fmt::memory_buffer out;
    append_time(out, event.time);
    fmt::format_to(std::back_inserter(out), " {:>5} {}: {}:{}: {}", level_name(event.level),
                   event.target, event.file, event.line, event.message);
    for (const Field& field : event.fields) {
        fmt::format_to(std::back_inserter(out), " {}={}", field.key, field.value);
    }
    return fmt::to_string(out);
}

}  // namespace razuvod::log
