/*
 * Front end for logging calls. The RZ_ macros ask enabled() first and only then call write(),
 * whose two overloads check the format string against the argument types and pass type-erased
 * arguments on to vwrite().
 */
#pragma once

// Structured logging: RZ_INFO("razuvod_engine::audio", "Opened {}", name);
// with fields:      RZ_INFO("razuvod_engine::audio", log::Fields{{"device", id}}, "Opened");
// The target comes first; the arguments are only evaluated and formatted when the event
// passes the filter. File and line are taken from the call site.

#include <source_location>
#include <string_view>
#include <utility>

#include <fmt/core.h>

#include "log/event.hpp"
#include "log/level.hpp"
#include "log/logger.hpp"

namespace razuvod::log::detail {

void vwrite(Level level, std::string_view target, const std::source_location& location,
            Fields fields, fmt::string_view format, fmt::format_args args);

// The format arguments only refer to `args`, which is enough because vwrite() formats the message
// before it returns.
template <class... Args>
void write(Level level, std::string_view target, const std::source_location& location,
           fmt::format_string<Args...> format, Args&&... args) {
    vwrite(level, target, location, Fields{}, format, fmt::make_format_args(args...));
}

// Chosen when a Fields value comes before the format string.
template <class... Args>
void write(Level level, std::string_view target, const std::source_location& location,
           Fields fields, fmt::format_string<Args...> format, Args&&... args) {
    vwrite(level, target, location, std::move(fields), format, fmt::make_format_args(args...));
}

}  // namespace razuvod::log::detail

// An event that passes evaluates `level` and `target` twice, so they should have no side effects.
// The source location is taken in the macro because inside write() it would name this header. The
// do-while makes the macro one statement, usable in an unbraced if-else.
#define RZ_LOG(level, target, ...)                                                              \
    do {                                                                                        \
        if (::razuvod::log::enabled((level), (target))) {                                       \
            ::razuvod::log::detail::write((level), (target), ::std::source_location::current(), \
                                          __VA_ARGS__);                                         \
        }                                                                                       \
    } while (false)

#define RZ_TRACE(target, ...) RZ_LOG(::razuvod::log::Level::Trace, target, __VA_ARGS__)
#define RZ_DEBUG(target, ...) RZ_LOG(::razuvod::log::Level::Debug, target, __VA_ARGS__)
#define RZ_INFO(target, ...) RZ_LOG(::razuvod::log::Level::Info, target, __VA_ARGS__)
#define RZ_WARN(target, ...) RZ_LOG(::razuvod::log::Level::Warn, target, __VA_ARGS__)
#define RZ_ERROR(target, ...) RZ_LOG(::razuvod::log::Level::Error, target, __VA_ARGS__)
