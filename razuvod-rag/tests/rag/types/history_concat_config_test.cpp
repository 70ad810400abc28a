/*
 * Checks the JSON and debug forms of HistoryConcatConfig in both directions. One test covers
 * accepted input, as an object or as an array, and the text written from the value; the other
 * pairs refused input with its error kind and message.
 */
#include "rag/types/history_concat_config.hpp"

#include <gtest/gtest.h>

#include "json/json_form.hpp"
#include "rag/read_cases.hpp"

namespace razuvod::rag {
namespace {

using json::ReadErrorKind;

// Writing uses a fixed key order, whatever order was read: the second input starts with "maxChars"
// and has an unknown key, yet comes back with "maxTurns" first and "other" gone.
TEST(HistoryConcatConfigTest, WritesTheFourKeysInOrderAndReadsThemBack) {
    testing::expect_round_trip(
        HistoryConcatConfig{2, true, false, 400},
        R"({"maxTurns":2,"includeUser":true,"includeAssistant":false,"maxChars":400})");
    testing::expect_reads_as(
        R"({"maxChars":7,"other":[1],"includeAssistant":true,"includeUser":false,"maxTurns":0})",
        HistoryConcatConfig{0, false, true, 7},
        R"({"maxTurns":0,"includeUser":false,"includeAssistant":true,"maxChars":7})");
    // In the array form position replaces the keys. The last number is the largest unsigned 64-bit
    // value and must survive without rounding.
    testing::expect_reads_as(
        "[3,true,true,18446744073709551615]",
        HistoryConcatConfig{3, true, true, 18446744073709551615u},
        R"({"maxTurns":3,"includeUser":true,"includeAssistant":true,"maxChars":18446744073709551615})");
    // The debug form shows the C++ member names, not the JSON keys.
    EXPECT_EQ(json::debug_text(HistoryConcatConfig{1, true, false, 9}),
              "HistoryConcatConfig { max_turns: 1, include_user: true, include_assistant: false, "
              "max_chars: 9 }");
}

// All four members are required and have no defaults. A negative number has the right type but a
// bad value, while 1.5 already has the wrong type. Booleans are strict: neither 1 nor null is
// taken as one.
TEST(HistoryConcatConfigTest, RefusesWhatItCannotRead) {
    // Each row ends with a fragment of its input, followed in one row by a flag. Where a bare 1
    // would also match the value of "maxTurns", the fragment runs on into the next key to stay
    // unambiguous.
    const testing::ErrorCase cases[] = {
        {R"({"maxTurns":1,"includeUser":true,"includeAssistant":true})",
         ReadErrorKind::MissingField, "missing field `maxChars`", "{"},
        {R"({"includeUser":true,"includeAssistant":true,"maxChars":5})",
         ReadErrorKind::MissingField, "missing field `maxTurns`", "{"},
        {R"({"maxTurns":1,"includeUser":true,"includeAssistant":true,"maxChars":5,"maxTurns":2})",
         ReadErrorKind::DuplicateMember, "duplicate field `maxTurns`", R"("maxTurns":2)", true},
        {"[1,true,true]", ReadErrorKind::InvalidLength,
         "invalid length 3, expected struct HistoryConcatConfig with 4 elements", "["},
        {"[1,true,true,5,6]", ReadErrorKind::InvalidLength,
         "invalid length 5, expected fewer elements in array", "["},
        {R"({"maxTurns":-1,"includeUser":true,"includeAssistant":true,"maxChars":5})",
         ReadErrorKind::InvalidValue, "invalid value: integer `-1`, expected u64", "-1"},
        {R"({"maxTurns":1.5,"includeUser":true,"includeAssistant":true,"maxChars":5})",
         ReadErrorKind::InvalidType, "invalid type: floating point `1.5`, expected u64", "1.5"},
        {R"({"maxTurns":1,"includeUser":1,"includeAssistant":true,"maxChars":5})",
         ReadErrorKind::InvalidType, "invalid type: integer `1`, expected a boolean", R"(1,"includeA)"},
        {R"({"maxTurns":1,"includeUser":true,"includeAssistant":null,"maxChars":5})",
         ReadErrorKind::InvalidType, "invalid type: null, expected a boolean", "null"},
        {R"("history")", ReadErrorKind::InvalidType,
         "invalid type: string \"history\", expected struct HistoryConcatConfig", "\""},
    };
    for (const auto& c : cases) {
        testing::expect_read_error<HistoryConcatConfig>(c);
    }
    // Four values of the array form read.
    EXPECT_TRUE(json::read_text<HistoryConcatConfig>("[1,false,true,5]").has_value());
}

}  // namespace
}  // namespace razuvod::rag
