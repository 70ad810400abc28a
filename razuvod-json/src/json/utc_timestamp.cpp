/*
 * Formats a system-clock instant as UTC text by splitting it into a calendar day and a time of
 * day, then appending fixed-width fields. The JSON form passes that text to the writer as a
 * string.
 */
#include "json/utc_timestamp.hpp"

#include <cstdint>

#include "json/types/builtin_types.hpp"
#include "json/writer.hpp"

namespace razuvod::json {
namespace {

// Appends `value` in exactly `digits` decimal digits, with leading zeros.
void append_digits(std::string& out, std::int64_t value, int digits) {
    const std::size_t end = out.size() + static_cast<std::size_t>(digits);
    out.resize(end);
    // Fills from the last place backwards, so 7 in two digits becomes "07". The value must not be
    // negative, and digits beyond the width are dropped.
    for (std::size_t at = end; at-- > end - static_cast<std::size_t>(digits);) {
        out[at] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
}

}  // namespace

void append_utc_timestamp(std::string& out, UtcTime time) {
    using namespace std::chrono;
    const auto nanos_since_epoch = time_point_cast<nanoseconds>(time);
    // Rounding down, not towards zero, keeps the time of day non-negative before 1970: one second
    // before the epoch gives 1969-12-31 and 23:59:59.
    const sys_days day = floor<days>(nanos_since_epoch);
    const year_month_day date(day);
    const hh_mm_ss clock(nanos_since_epoch - day);

    append_digits(out, static_cast<int>(date.year()), 4);
    out += '-';
    append_digits(out, static_cast<unsigned>(date.month()), 2);
    out += '-';
    append_digits(out, static_cast<unsigned>(date.day()), 2);
    out += 'T';
    append_digits(out, clock.hours().count(), 2);
    out += ':';
    append_digits(out, clock.minutes().count(), 2);
    out += ':';
    append_digits(out, clock.seconds().count(), 2);

    std::int64_t fraction = clock.subseconds().count();
    if (fraction != 0) {
        int digits = 9;
        // Drops groups of three zeros: 250000000 becomes 250 with 3 digits (".250"), while 1000
        // becomes 1 with 6 digits (".000001").
        while (digits > 3 && fraction % 1000 == 0) {
            fraction /= 1000;
            digits -= 3;
        }
        out += '.';
        append_digits(out, fraction, digits);
    }
    out += 'Z';
}

void write_json(Writer& writer, UtcTime time) {
    std::string text;
    append_utc_timestamp(text, time);
    writer.string(text);
}

TypeDescription type_definition(TypeCatalogue& catalogue, As<UtcTime> /*type*/) {
    return string_type(catalogue);
}

}  // namespace razuvod::json
