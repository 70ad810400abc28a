/*
 * Checks local times that carry both an instant and a UTC offset, on their way to RFC 3339 text,
 * back from it, and into strftime patterns. Making a time from an instant takes the offset from
 * the process's current zone, so a ScopedTimeZone has to be in place first. Reading a text takes
 * the offset from the text itself, whatever zone is set, and the tests change zones between
 * writing and reading to prove it.
 */
#include "util/time/local_date_time.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "testing/time_zone.hpp"

namespace razuvod::engine {
namespace {

using namespace std::chrono_literals;
using test_support::ScopedTimeZone;

// The instant of a UTC date and time plus nanoseconds.
SystemNanoseconds utc(int year, unsigned month, unsigned day, int hour, int minute, int second,
                      std::int64_t nanos = 0) {
    // sys_days counts days since the epoch in UTC, so the result does not depend on the time zone
    // a test has set.
    const auto date = std::chrono::year{year} / std::chrono::month{month} / std::chrono::day{day};
    return std::chrono::sys_days{date} + std::chrono::hours{hour} + std::chrono::minutes{minute} +
           std::chrono::seconds{second} + std::chrono::nanoseconds{nanos};
}

// One instant, the zone it is viewed in and the exact text expected there.
struct FormatCase {
    const char* zone;
    SystemNanoseconds instant;
    std::string text;
};

TEST(LocalDateTime, FormatsInTheLocalOffsetWithTheFractionDigitsTheValueNeeds) {
    // The fraction is written in groups of three digits, as many as the value needs: 120'000'000
    // ns gives .120, 1'000 ns gives .000001, 1 ns gives all nine digits, and a whole second gives
    // no fraction.
    const std::vector<FormatCase> cases = {
        // Berlin's spring change at 01:00 UTC: one hour apart, +01:00 then +02:00.
        {"Europe/Berlin", utc(2026, 3, 29, 0, 30, 0), "2026-03-29T01:30:00+01:00"},
        {"Europe/Berlin", utc(2026, 3, 29, 1, 30, 0), "2026-03-29T03:30:00+02:00"},
        // The autumn change: the local hour 02:xx happens twice, told apart by the offset.
        {"Europe/Berlin", utc(2026, 10, 25, 0, 30, 0), "2026-10-25T02:30:00+02:00"},
        {"Europe/Berlin", utc(2026, 10, 25, 1, 30, 0), "2026-10-25T02:30:00+01:00"},
        {"UTC", utc(2026, 1, 2, 3, 4, 5), "2026-01-02T03:04:05+00:00"},
        {"UTC", utc(2026, 1, 2, 3, 4, 5, 120'000'000), "2026-01-02T03:04:05.120+00:00"},
        {"UTC", utc(2026, 1, 2, 3, 4, 5, 1'000), "2026-01-02T03:04:05.000001+00:00"},
        {"UTC", utc(2026, 1, 2, 3, 4, 5, 1), "2026-01-02T03:04:05.000000001+00:00"},
        // A negative offset with minutes; the local date is the day before.
        {"America/St_Johns", utc(2026, 1, 1, 2, 0, 0), "2025-12-31T22:30:00-03:30"},
        {"Asia/Tokyo", utc(2026, 12, 31, 15, 0, 0), "2027-01-01T00:00:00+09:00"},
    };
    for (const FormatCase& c : cases) {
        // Must come before from_instant, which looks up the offset in the zone set at that moment.
        ScopedTimeZone zone(c.zone);
        const LocalDateTime time = LocalDateTime::from_instant(c.instant);
        // An empty optional never equals a value, so a refused text fails here too.
        EXPECT_EQ(to_rfc3339(time), c.text) << c.zone;
        // Reading the text back gives the same instant and offset.
        EXPECT_EQ(parse_rfc3339(c.text), time) << c.text;
    }
}

// One text with the instant and offset it must give. The offset defaults to zero, which suits the
// Z forms and the refused texts.
struct ParseCase {
    std::string text;
    std::optional<SystemNanoseconds> instant;  // none: refused
    std::chrono::seconds offset{};
};

TEST(LocalDateTime, ReadsRfc3339StrictlyWhateverItsOffset) {
    // The offset is subtracted to get the instant: 22:00 at -03:30 is 01:30 UTC on the next day.
    // Second 60 carries over into the next minute, here midnight of the new year, while second 61
    // is refused. A tenth fraction digit is cut off, not rounded.
    const std::vector<ParseCase> cases = {
        {"2026-03-29T03:30:00+02:00", utc(2026, 3, 29, 1, 30, 0), 2h},
        {"2026-03-29T01:30:00Z", utc(2026, 3, 29, 1, 30, 0)},
        {"2026-03-29t01:30:00z", utc(2026, 3, 29, 1, 30, 0)},
        {"2026-03-29T01:30:00-00:00", utc(2026, 3, 29, 1, 30, 0)},
        {"2026-03-28T22:00:00-03:30", utc(2026, 3, 29, 1, 30, 0), -3h - 30min},
        {"2026-03-29T01:30:00.5Z", utc(2026, 3, 29, 1, 30, 0, 500'000'000)},
        {"2026-03-29T01:30:00.1234567891Z", utc(2026, 3, 29, 1, 30, 0, 123'456'789)},
        {"2024-02-29T00:00:00Z", utc(2024, 2, 29, 0, 0, 0)},
        {"2016-12-31T23:59:60Z", utc(2017, 1, 1, 0, 0, 0)},  // a leap second
        {"2025-02-29T00:00:00Z", std::nullopt},              // no such day
        {"2026-13-01T00:00:00Z", std::nullopt},
        {"2026-03-29T24:00:00Z", std::nullopt},
        {"2026-03-29T01:60:00Z", std::nullopt},
        {"2026-03-29T01:30:61Z", std::nullopt},
        {"2026-03-29T01:30:00", std::nullopt},  // no offset
        {"2026-03-29 01:30:00Z", std::nullopt},
        {"2026-03-29T01:30:00.Z", std::nullopt},
        {"2026-03-29T01:30:00+0200", std::nullopt},
        {"2026-03-29T01:30:00+24:00", std::nullopt},
        {"2026-03-29T1:30:00Z", std::nullopt},
        {"2026-03-29T01:30:00Z ", std::nullopt},
        {"", std::nullopt},
    };
    // Berlin is set on purpose: at this date its offset is not zero, so a reader that used the
    // local zone would give wrong offsets for the Z texts.
    ScopedTimeZone zone("Europe/Berlin");
    for (const ParseCase& c : cases) {
        const std::optional<LocalDateTime> read = parse_rfc3339(c.text);
        // Stops the test on a mismatch, because the checks below dereference c.instant whenever
        // something was read.
        ASSERT_EQ(read.has_value(), c.instant.has_value()) << c.text;
        if (read) {
            EXPECT_EQ(read->instant, *c.instant) << c.text;
            // The text's own offset, not Berlin's.
            EXPECT_EQ(read->utc_offset, c.offset) << c.text;
        }
    }
}

TEST(LocalDateTime, ATimeReadInAnotherZoneKeepsTheOffsetItWasWrittenWith) {
    std::string text;
    LocalDateTime written;
    {
        // The inner block ends the Berlin zone before the Tokyo one is created; `written` and
        // `text` live outside it to be compared afterwards.
        ScopedTimeZone zone("Europe/Berlin");
        // 13:05:09 UTC is 14:05:09 in Berlin, which is still at +01:00 in mid-March.
        written = LocalDateTime::from_instant(utc(2026, 3, 15, 13, 5, 9));
        text = to_rfc3339(written);
    }
    ScopedTimeZone moved("Asia/Tokyo");
    const std::optional<LocalDateTime> read = parse_rfc3339(text);
    ASSERT_TRUE(read.has_value());
    // Tokyo would show 22:05 for the same instant, so the time must carry its own offset with it.
    EXPECT_EQ(*read, written);
    // The local reading is the one of the writing zone, as a title made from it shows.
    EXPECT_EQ(format_local(*read, "%m-%d/%H:%M"), "03-15/14:05");

    // Texts of other offsets, none of them Tokyo's, are written back exactly.
    for (const char* other : {
             "2026-10-25T02:30:00+02:00",
             "2026-10-25T02:30:00+01:00",
             "2025-12-31T22:30:00-03:30",
             "2026-06-01T12:00:00.120+05:45",
             "2026-06-01T12:00:00.000001-12:00",
             "2026-06-01T12:00:00.000000001+14:00",
             "2026-01-02T03:04:05+00:00",
         }) {
        const std::optional<LocalDateTime> value = parse_rfc3339(other);
        ASSERT_TRUE(value.has_value()) << other;
        // Both 02:30 texts of the autumn change have to come back with their own offset, which the
        // local hour alone could not tell.
        EXPECT_EQ(to_rfc3339(*value), other);
    }
}

TEST(LocalDateTime, FormatsLocalFieldsWithStrftime) {
    ScopedTimeZone zone("Europe/Berlin");
    const LocalDateTime time = LocalDateTime::from_instant(utc(2026, 3, 15, 13, 5, 9));
    EXPECT_EQ(format_local(time, "%m-%d/%H:%M"), "03-15/14:05");
    EXPECT_EQ(format_local(time, "%Y年%m月%d日 %H:%M"), "2026年03月15日 14:05");
    // The offset handed to strftime is that of the time, written without a colon, unlike in RFC
    // 3339.
    EXPECT_EQ(format_local(time, "%z"), "+0100");
    // strftime returns 0 for an empty result as well as for a buffer that is too small, so an
    // empty pattern is a case of its own.
    EXPECT_EQ(format_local(time, ""), "");
}

}  // namespace
}  // namespace razuvod::engine
