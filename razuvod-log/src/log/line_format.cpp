/*
 * Renders log events as single lines of text, by two routes that share the timestamp and level
 * padding. format_line() builds a growing string with fmt and includes the location and fields.
 * format_line_signal_safe() copies plain pieces into the caller's buffer through FixedWriter,
 * which cuts the line instead of allocating.
 */
#include "log/line_format.hpp"

#include <array>
#include <cstdint>

#include <fmt/format.h>

namespace razuvod::log {
namespace {

// "2024-05-01T10:00:00.123456Z"
constexpr std::size_t TIMESTAMP_LENGTH = 27;
using Timestamp = std::array<char, TIMESTAMP_LENGTH>;

// Writes `value` as `width` decimal digits ending just before `end`.
void put_digits(char* end, std::uint64_t value, int width) {
    // Digits are written from the right: 42 with width 4 becomes "0042". Digits beyond `width` are
    // dropped.
    for (int i = 0; i < width; ++i) {
        *--end = static_cast<char>('0' + value % 10);
        value /= 10;
    }
}

// Calendar arithmetic only (no time-zone database, no locks), so signal handlers may use it.
Timestamp timestamp(std::chrono::system_clock::time_point time) {
    using namespace std::chrono;
    // floor rounds towards the past, so the time of day stays non-negative before 1970: one
    // microsecond before the epoch becomes 23:59:59.999999 of the previous day.
    const auto micros = floor<microseconds>(time);
    const auto day = floor<days>(micros);
    const year_month_day date{day};
    const hh_mm_ss clock{micros - day};
    Timestamp out{};
    char* p = out.data();
    // Each call fills the columns just before its end pointer, here 0 to 3, and the separator goes
    // into the column at that pointer. Four digits suit the years 0 to 9999.
    put_digits(p + 4, static_cast<std::uint64_t>(static_cast<int>(date.year())), 4);
    p[4] = '-';
    put_digits(p + 7, static_cast<unsigned>(date.month()), 2);
    p[7] = '-';
    put_digits(p + 10, static_cast<unsigned>(date.day()), 2);
    p[10] = 'T';
    put_digits(p + 13, static_cast<std::uint64_t>(clock.hours().count()), 2);
    p[13] = ':';
    put_digits(p + 16, static_cast<std::uint64_t>(clock.minutes().count()), 2);
    p[16] = ':';
    put_digits(p + 19, static_cast<std::uint64_t>(clock.seconds().count()), 2);
    p[19] = '.';
    put_digits(p + 26, static_cast<std::uint64_t>(clock.subseconds().count()), 6);
    p[26] = 'Z';
    return out;
}

// Appends to a fixed buffer, dropping what does not fit.
class FixedWriter {
  public:
    explicit FixedWriter(std::span<char> out) : out_(out) {}

    void append(std::string_view text) {
        for (char c : text) {
            // The length never passes the buffer's size, so an empty buffer takes nothing.
            if (length_ == out_.size()) {
                return;
            }
            out_[length_++] = c;
        }
    }

    std::size_t length() const { return length_; }

  private:
    std::span<char> out_;
    std::size_t length_ = 0;
};

// The level right-aligned in five columns.
std::string_view padding_before(Level level) {
    // "INFO" leaves one blank and "ERROR" none. A name longer than five characters would make
    // substr throw.
    return std::string_view("     ").substr(level_name(level).size());
}

}  // namespace

std::string format_line(const Event& event) {
    const Timestamp time = timestamp(event.time);
    fmt::memory_buffer out;
    out.append(time.data(), time.data() + time.size());
    // The 27 timestamp characters and one blank put the level in columns 28 to 32, which the
    // column constants in the header rely on.
    fmt::format_to(std::back_inserter(out), " {}{} {}: ", padding_before(event.level),
                   level_name(event.level), event.target);
    if (!event.file.empty()) {
        fmt::format_to(std::back_inserter(out), "{}:", event.file);
    }
    if (event.line != 0) {
        fmt::format_to(std::back_inserter(out), "{}:", event.line);
    }
    // One blank ends the location, whether it has a file, a line or both.
    if (!event.file.empty() || event.line != 0) {
        out.push_back(' ');
    }
    // The message is copied as it is, so braces in it are not taken for format fields.
    out.append(event.message.data(), event.message.data() + event.message.size());
    for (const Field& field : event.fields) {
        fmt::format_to(std::back_inserter(out), " {}={}", field.key, field.value);
    }
    return fmt::to_string(out);
}

std::size_t format_line_signal_safe(std::span<char> out, Level level, std::string_view target,
                                    std::string_view message,
                                    std::chrono::system_clock::time_point time) {
    const Timestamp stamp = timestamp(time);
    FixedWriter writer(out);
    writer.append(std::string_view(stamp.data(), stamp.size()));
    writer.append(" ");
    writer.append(padding_before(level));
    writer.append(level_name(level));
    writer.append(" ");
    writer.append(target);
    writer.append(": ");
    writer.append(message);
    writer.append("\n");
    // A full buffer means the line was cut or fitted exactly; in the second case this rewrites the
    // newline already there. back() needs a non-empty span.
    if (writer.length() == out.size() && !out.empty()) {
        out.back() = '\n';  // a cut line still ends
    }
    return writer.length();
}

}  // namespace razuvod::log
