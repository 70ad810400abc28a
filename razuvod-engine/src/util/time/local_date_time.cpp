#include "util/time/local_date_time.hpp"

#include <fmt/format.h>

#include <ctime>

namespace razuvod::engine {
namespace {

using std::chrono::days;
using std::chrono::floor;
using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::nanoseconds;
using std::chrono::seconds;

// The local zone's offset at the instant; 0 when the C library cannot convert it (a year
// beyond what struct tm holds).
seconds local_offset_at(SystemNanoseconds instant) {
    const std::time_t whole = floor<seconds>(instant).time_since_epoch().count();
    std::tm local{};
    if (::localtime_r(&whole, &local) == nullptr) {
        return seconds{0};
    }
    return seconds{local.tm_gmtoff};
}

// A cursor over the text being read; each step consumes only on success.
class Reader {
  public:
    explicit Reader(std::string_view text) : text_(text) {}

    // Exactly `count` ASCII digits as a number.
    std::optional<int> number(std::size_t count) {
        if (text_.size() - pos_ < count) {
            return std::nullopt;
        }
        int value = 0;
        for (std::size_t i = 0; i < count; ++i) {
            const char c = text_[pos_ + i];
            if (c < '0' || c > '9') {
                return std::nullopt;
            }
            value = value * 10 + (c - '0');
        }
        pos_ += count;
        return value;
    }

    // `count` digits, then one of the characters in `separators`.
    std::optional<int> field(std::size_t count, std::string_view separators) {
        const std::optional<int> value = number(count);
        if (!value || !one_of(separators)) {
            return std::nullopt;
        }
        return value;
    }

    // One of the characters in `choices`, answered as read.
    std::optional<char> one_of(std::string_view choices) {
        if (pos_ == text_.size() || choices.find(text_[pos_]) == std::string_view::npos) {
            return std::nullopt;
        }
        return text_[pos_++];
    }

    // One or more digits after the point as nanoseconds; digits past the ninth are dropped.
    std::optional<nanoseconds> fraction() {
        std::int64_t value = 0;
        std::size_t read = 0;
        while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') {
            if (read < 9) {
                value = value * 10 + (text_[pos_] - '0');
            }
            ++read;
            ++pos_;
        }
        if (read == 0) {
            return std::nullopt;
        }
        for (std::size_t i = read; i < 9; ++i) {
            value *= 10;
        }
        return nanoseconds{value};
    }

    bool at_end() const { return pos_ == text_.size(); }

  private:
    std::string_view text_;
    std::size_t pos_ = 0;
};

// "hh:mm" of an offset, both in range, as seconds east of UTC with the sign applied.
std::optional<seconds> read_offset(Reader& reader) {
    const std::optional<char> sign = reader.one_of("Zz+-");
    if (!sign) {
        return std::nullopt;
    }
    if (*sign == 'Z' || *sign == 'z') {
        return seconds{0};
    }
    const std::optional<int> hour = reader.field(2, ":");
    const std::optional<int> minute = hour ? reader.number(2) : std::nullopt;
    if (!minute || *hour > 23 || *minute > 59) {
        return std::nullopt;
    }
    const seconds offset = hours{*hour} + minutes{*minute};
    return *sign == '-' ? -offset : offset;
}

}  // namespace

LocalDateTime LocalDateTime::now() {
    return from_instant(
        std::chrono::time_point_cast<nanoseconds>(std::chrono::system_clock::now()));
}

LocalDateTime LocalDateTime::from_instant(SystemNanoseconds instant) {
    return LocalDateTime{instant, local_offset_at(instant)};
}

std::string to_rfc3339(const LocalDateTime& time) {
    const auto local = time.instant + time.utc_offset;
    const auto day = floor<days>(local);
    const std::chrono::year_month_day date(day);
    const std::chrono::hh_mm_ss<nanoseconds> clock(local - day);

    std::string text =
        fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", int(date.year()), unsigned(date.month()),
                    unsigned(date.day()), clock.hours().count(), clock.minutes().count(),
                    clock.seconds().count());
    const std::int64_t nanos = clock.subseconds().count();
    if (nanos % 1'000'000'000 == 0) {
        // whole seconds: no fraction
    } else if (nanos % 1'000'000 == 0) {
        text += fmt::format(".{:03}", nanos / 1'000'000);
    } else if (nanos % 1'000 == 0) {
        text += fmt::format(".{:06}", nanos / 1'000);
    } else {
        text += fmt::format(".{:09}", nanos);
    }
    const std::int64_t offset = time.utc_offset.count();
    const std::int64_t magnitude = offset < 0 ? -offset : offset;
    text += fmt::format("{}{:02}:{:02}", offset < 0 ? '-' : '+', magnitude / 3600,
                        magnitude % 3600 / 60);
    return text;
}

std::optional<LocalDateTime> parse_rfc3339(std::string_view text) {
    Reader reader(text);
    const std::optional<int> year = reader.field(4, "-");
    const std::optional<int> month = year ? reader.field(2, "-") : std::nullopt;
    const std::optional<int> day = month ? reader.field(2, "Tt") : std::nullopt;
    const std::optional<int> hour = day ? reader.field(2, ":") : std::nullopt;
    const std::optional<int> minute = hour ? reader.field(2, ":") : std::nullopt;
    const std::optional<int> second = minute ? reader.number(2) : std::nullopt;
    if (!second) {
        return std::nullopt;
    }
    nanoseconds fraction{0};
    if (reader.one_of(".")) {
        const std::optional<nanoseconds> digits = reader.fraction();
        if (!digits) {
            return std::nullopt;
        }
        fraction = *digits;
    }
    const std::optional<seconds> offset = read_offset(reader);
    if (!offset || !reader.at_end()) {
        return std::nullopt;
    }

    const std::chrono::year_month_day date{std::chrono::year{*year},
                                           std::chrono::month{static_cast<unsigned>(*month)},
                                           std::chrono::day{static_cast<unsigned>(*day)}};
    if (!date.ok() || *hour > 23 || *minute > 59 || *second > 60) {
        return std::nullopt;
    }
    const auto local = std::chrono::local_days{date} + hours{*hour} + minutes{*minute} +
                       seconds{*second} + fraction;
    // The offset stays as written: a time stored in another zone keeps its own local reading.
    return LocalDateTime{SystemNanoseconds{local.time_since_epoch() - *offset}, *offset};
}

std::string format_local(const LocalDateTime& time, const char* strftime_format) {
    const std::time_t local =
        floor<seconds>(time.instant + time.utc_offset).time_since_epoch().count();
    std::tm fields{};
    if (::gmtime_r(&local, &fields) == nullptr) {
        return {};
    }
    fields.tm_gmtoff = time.utc_offset.count();
    fields.tm_zone = "";
    // strftime answers 0 both for a buffer too small and for an empty result: grow a few times.
    for (std::size_t size = 64; size <= 4096; size *= 4) {
        std::string out(size, '\0');
        const std::size_t written = std::strftime(out.data(), out.size(), strftime_format, &fields);
        if (written > 0) {
            out.resize(written);
            return out;
        }
    }
    return {};
}

}  // namespace razuvod::engine
