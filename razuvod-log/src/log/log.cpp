/*
 * Builds an Event from the pieces of one logging call, stamps it with the current time and hands
 * it to the sinks, without asking the logger's filter.
 */
#include "log/log.hpp"

#include <chrono>

namespace razuvod::log::detail {

void vwrite(Level level, std::string_view target, const std::source_location& location,
            Fields fields, fmt::string_view format, fmt::format_args args) {
    Event event;
    event.level = level;
    event.target = target;
    event.message = fmt::vformat(format, args);
    event.fields = std::move(fields);
    event.file = location.file_name();
    event.line = location.line();
    event.time = std::chrono::system_clock::now();
    emit(event);
}

}  // namespace razuvod::log::detail
