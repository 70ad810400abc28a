/*
 * Checks the JSON form of the corpus layout version: two u32 numbers, written as an object in
 * fixed order and read from an object or an array of two. Accepted inputs are written back and
 * compared as text, and refused ones are checked for the kind, message and place of the error.
 */
#include "rag/corpus/layout_version.hpp"

#include <gtest/gtest.h>

#include "rag/read_cases.hpp"

namespace razuvod::rag::corpus {
namespace {

using json::ReadErrorKind;

TEST(CorpusLayoutVersionTest, ReadsAndWritesTheVersionFile) {
    testing::expect_round_trip(CorpusLayoutVersion{2, 5}, R"({"schemaVersion":2,"ingestVersion":5})");
    // 4294967295 is 2^32 - 1, the largest value a u32 holds. Member order is free and the unknown
    // member `extra` is ignored.
    testing::expect_reads_as(R"({"ingestVersion":4294967295,"extra":null,"schemaVersion":0})",
                             CorpusLayoutVersion{0, 4294967295u},
                             R"({"schemaVersion":0,"ingestVersion":4294967295})");
    testing::expect_reads_as("[1,2]", CorpusLayoutVersion{1, 2},
                             R"({"schemaVersion":1,"ingestVersion":2})");
}

TEST(CorpusLayoutVersionTest, RefusesWhatItCannotRead) {
    // 4294967296 is one above the range and is refused, not wrapped to 0; 2.0 is refused for its
    // type although it is whole. A repeated member is an error even when both values agree, and
    // its place string, ending in `"i`, fits only the second occurrence.
    const testing::ErrorCase cases[] = {
        {R"({"schemaVersion":2.0,"ingestVersion":1})", ReadErrorKind::InvalidType,
         "invalid type: floating point `2.0`, expected u32", "2.0"},
        {R"({"schemaVersion":-1,"ingestVersion":1})", ReadErrorKind::InvalidValue,
         "invalid value: integer `-1`, expected u32", "-1"},
        {R"({"schemaVersion":4294967296,"ingestVersion":1})", ReadErrorKind::InvalidValue,
         "invalid value: integer `4294967296`, expected u32", "42"},
        {R"({"schemaVersion":1})", ReadErrorKind::MissingField, "missing field `ingestVersion`",
         "{"},
        {R"({"schemaVersion":1,"schemaVersion":1,"ingestVersion":1})",
         ReadErrorKind::DuplicateMember, "duplicate field `schemaVersion`",
         R"("schemaVersion":1,"i)", true},
        {"[1]", ReadErrorKind::InvalidLength,
         "invalid length 1, expected struct CorpusLayoutVersion with 2 elements", "["},
        {"[1,2,3]", ReadErrorKind::InvalidLength,
         "invalid length 3, expected fewer elements in array", "["},
    };
    for (const auto& c : cases) {
        testing::expect_read_error<CorpusLayoutVersion>(c);
    }
}

}  // namespace
}  // namespace razuvod::rag::corpus
