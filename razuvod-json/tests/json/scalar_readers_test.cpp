/*
 * Checks the readers that turn a parsed JSON tree into integers, floats and string lists,
 * comparing exact error text as well as values. JSON text goes through `tree` into a Tree, a
 * reader takes that Tree, and `outcome` reduces the result to one string. An integer that does not
 * fit is an `invalid value`, while a value of another kind is an `invalid type`.
 */
#include "json/scalar_readers.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <string_view>

#include "json/reader.hpp"
#include "json/tree.hpp"
#include "json_test_support.hpp"

namespace razuvod::json {
namespace {

using testing::tree;

// Gives one comparable string for either result, so a single table can hold successes and
// failures. The value itself is dropped: `ok` shows that the reader accepted the text, not which
// number it gave.
template <typename T>
std::string outcome(const ReadResult<T>& read) {
    if (read) {
        return "ok";
    }
    return read.error().message;
}

TEST(ScalarReadersTest, IntegersOutsideTheirRangeAreInvalidValuesAndOtherKindsInvalidTypes) {
    struct Case {
        std::string_view text;
        std::string u32, u64, i32, i64;
    };
    // The integers sit on both sides of the type limits. For example, 9223372036854775808 is 2^63,
    // one above the i64 maximum, so `read_u64` alone takes it; 1.5 and the string "7" are refused
    // by kind, not rounded or parsed.
    const Case cases[] = {
        {"0", "ok", "ok", "ok", "ok"},
        {"2147483647", "ok", "ok", "ok", "ok"},
        {"2147483648", "ok", "ok", "invalid value: integer `2147483648`, expected i32", "ok"},
        {"-2147483648", "invalid value: integer `-2147483648`, expected u32",
         "invalid value: integer `-2147483648`, expected u64", "ok", "ok"},
        {"-2147483649", "invalid value: integer `-2147483649`, expected u32",
         "invalid value: integer `-2147483649`, expected u64",
         "invalid value: integer `-2147483649`, expected i32", "ok"},
        {"4294967295", "ok", "ok", "invalid value: integer `4294967295`, expected i32", "ok"},
        {"4294967296", "invalid value: integer `4294967296`, expected u32", "ok",
         "invalid value: integer `4294967296`, expected i32", "ok"},
        {"-1", "invalid value: integer `-1`, expected u32",
         "invalid value: integer `-1`, expected u64", "ok", "ok"},
        {"9223372036854775808", "invalid value: integer `9223372036854775808`, expected u32", "ok",
         "invalid value: integer `9223372036854775808`, expected i32",
         "invalid value: integer `9223372036854775808`, expected i64"},
        {"1.5", "invalid type: floating point `1.5`, expected u32",
         "invalid type: floating point `1.5`, expected u64",
         "invalid type: floating point `1.5`, expected i32",
         "invalid type: floating point `1.5`, expected i64"},
        {R"("7")", R"(invalid type: string "7", expected u32)",
         R"(invalid type: string "7", expected u64)", R"(invalid type: string "7", expected i32)",
         R"(invalid type: string "7", expected i64)"},
    };
    for (const Case& c : cases) {
        const Tree value = tree(c.text);
        EXPECT_EQ(outcome(read_u32(value)), c.u32) << c.text;
        EXPECT_EQ(outcome(read_u64(value)), c.u64) << c.text;
        EXPECT_EQ(outcome(read_i32(value)), c.i32) << c.text;
        EXPECT_EQ(outcome(read_i64(value)), c.i64) << c.text;
    }
}

TEST(ScalarReadersTest, FloatsBeyondTheFloatRangeBecomeInfinities) {
    EXPECT_EQ(read_f32(tree("2")).value(), 2.0F);
    // 1e300 fits a double but exceeds the largest float, about 3.4e38. The reader succeeds with an
    // infinity of the same sign, where the integer readers would give an error.
    EXPECT_EQ(read_f32(tree("1e300")).value(), std::numeric_limits<float>::infinity());
    EXPECT_EQ(read_f32(tree("-1e300")).value(), -std::numeric_limits<float>::infinity());
    EXPECT_EQ(outcome(read_f32(tree("true"))), "invalid type: boolean `true`, expected f32");
}

TEST(ScalarReadersTest, ListsReportTheFirstBadElement) {
    EXPECT_EQ(read_string_list(tree(R"(["a","b"])")).value(), (std::vector<std::string>{"a", "b"}));
    // The message names the element `1`, not the list that holds it.
    EXPECT_EQ(outcome(read_string_list(tree(R"(["a",1])"))),
              "invalid type: integer `1`, expected a string");
    EXPECT_EQ(outcome(read_string_list(tree(R"("a")"))),
              R"(invalid type: string "a", expected a sequence)");
}

}  // namespace
}  // namespace razuvod::json
