#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace razuvod::engine {

using SystemNanoseconds = std::chrono::sys_time<std::chrono::nanoseconds>;

// A point in time to the nanosecond together with a UTC offset: the date and time a person
// would read, and the instant they stand for. The offset is the local time zone's at that instant
// for values made here, and the one written for values read from text.
//
// The local zone is the C library's (TZ, else /etc/localtime), read on the first conversion; a
// program that changes TZ afterwards calls tzset() for the change to take effect.
struct LocalDateTime {
    SystemNanoseconds instant{};
    std::chrono::seconds utc_offset{};

    // The current time in the local zone.
    static LocalDateTime now();
    // The instant with the local zone's offset for it.
    static LocalDateTime from_instant(SystemNanoseconds instant);

    bool operator==(const LocalDateTime&) const = default;
};

// RFC 3339 text in the value's own offset: "2026-03-29T01:30:00+01:00". The fraction has as
// many digits as the value needs (none, 3, 6 or 9); the offset is always written as a sign, two
// hour and two minute digits ("+00:00" for UTC, never "Z").
std::string to_rfc3339(const LocalDateTime& time);

// Reads RFC 3339 text strictly: "YYYY-MM-DD", "T" (or "t"), "hh:mm:ss", an optional "." with
// one or more digits (digits past the ninth are dropped), then "Z" (or "z") or "+hh:mm" /
// "-hh:mm". Dates and times must exist; a second of 60 (a leap second) stands for the first
// instant of the next minute. The result keeps the offset of the text ("Z" is +00:00), whatever
// the local zone, so to_rfc3339 writes the same date and time again; none for any other text.
std::optional<LocalDateTime> parse_rfc3339(std::string_view text);

// The value's local date and time written with strftime conversions ("%m-%d/%H:%M"). The zone
// name (%Z) is not known from the offset alone and is not supported.
std::string format_local(const LocalDateTime& time, const char* strftime_format);

}  // namespace razuvod::engine
