/*
 * Builds UtcTime values from nanosecond counts since the Unix epoch and compares the JSON text
 * made from them. One test calls append_utc_timestamp, which adds bare text to a string; the other
 * goes through write_json and a Writer, which adds the quotes. The second test also checks that
 * the catalogue gives UtcTime the same definition as a plain string.
 */
#include "json/utc_timestamp.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>

#include "json/types/builtin_types.hpp"
#include "json/types/type_catalogue.hpp"
#include "json/writer.hpp"

namespace razuvod::json {
namespace {

using std::chrono::nanoseconds;

UtcTime at(std::int64_t nanos_since_epoch) {
    // The cast is explicit because chrono refuses an implicit conversion from nanoseconds to a
    // coarser tick, and UtcTime's tick may be coarser.
    return UtcTime(std::chrono::duration_cast<UtcTime::duration>(nanoseconds(nanos_since_epoch)));
}

constexpr std::int64_t SECOND = 1'000'000'000;
// 2024-02-29T23:59:58Z, a leap day.
constexpr std::int64_t LEAP_DAY = 1'709'251'198 * SECOND;

TEST(UtcTimestampTest, WritesUtcWithTheFewestFractionGroupsThatKeepTheValue) {
    struct Case {
        std::int64_t nanos;
        const char* text;
    };
    // The fraction has 0, 3, 6 or 9 digits: 120'000 ns needs microseconds and gives .000120, while
    // 1'000'001 ns needs all nine. Half a second before the epoch counts forward from the earlier
    // second, so it is 23:59:59 plus .500.
    const Case cases[] = {
        {0, "1970-01-01T00:00:00Z"},
        {LEAP_DAY, "2024-02-29T23:59:58Z"},
        {LEAP_DAY + 500'000'000, "2024-02-29T23:59:58.500Z"},
        {LEAP_DAY + 1'000'000, "2024-02-29T23:59:58.001Z"},
        {LEAP_DAY + 120'000, "2024-02-29T23:59:58.000120Z"},
        {LEAP_DAY + 1'000'001, "2024-02-29T23:59:58.001000001Z"},
        {LEAP_DAY + 999'999'999, "2024-02-29T23:59:58.999999999Z"},
        {LEAP_DAY + SECOND + SECOND, "2024-03-01T00:00:00Z"},
        {-SECOND / 2, "1969-12-31T23:59:59.500Z"},
    };
    for (const Case& c : cases) {
        std::string text;
        append_utc_timestamp(text, at(c.nanos));
        EXPECT_EQ(text, c.text) << c.nanos;
    }
}

TEST(UtcTimestampTest, IsAJsonStringDescribedAsText) {
    std::string out;
    Writer writer(out);
    write_json(writer, at(LEAP_DAY + 250'000'000));
    EXPECT_EQ(out, "\"2024-02-29T23:59:58.250Z\"");

    TypeCatalogue catalogue;
    EXPECT_EQ(type_definition(catalogue, As<UtcTime>{}), string_type(catalogue));
}

}  // namespace
}  // namespace razuvod::json
