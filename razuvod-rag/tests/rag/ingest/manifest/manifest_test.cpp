#include "rag/ingest/manifest/manifest.hpp"

#include <gtest/gtest.h>

#include "json/read_text.hpp"
#include "rag/read_cases.hpp"

namespace razuvod::rag::ingest {
namespace {

using json::ReadErrorKind;

TEST(ManifestTest, ReadsAndWritesTheManifest) {
    testing::expect_round_trip(
        Manifest{{{"/docs/a.md", Entry{12, 1700000000000, {"a#0", "a#1"}}},
                  {"/docs/b.pdf", Entry{0, -5, {}}}}},
        R"({"files":{"/docs/a.md":{"size":12,"mtime_ms":1700000000000,"doc_ids":["a#0","a#1"]},"/docs/b.pdf":{"size":0,"mtime_ms":-5,"doc_ids":[]}}})");
    testing::expect_round_trip(Manifest{}, R"({"files":{}})");
    const struct {
        std::string_view text;
        Entry expected;
    } entries[] = {
        {R"({"size":3,"mtime_ms":4})", Entry{3, 4, {}}},
        {R"({"doc_ids":["x"],"mtime_ms":4,"size":3,"other":true})", Entry{3, 4, {"x"}}},
        {"[3,4]", Entry{3, 4, {}}},
        {R"([3,4,["x"]])", Entry{3, 4, {"x"}}},
    };
    for (const auto& c : entries) {
        SCOPED_TRACE(std::string(c.text));
        EXPECT_TRUE(testing::read_both<Entry>(c.text) == c.expected);
    }
    EXPECT_TRUE(testing::read_both<Manifest>(R"([{"a":[1,2]}])") ==
                (Manifest{{{"a", Entry{1, 2, {}}}}}));
}

TEST(ManifestTest, KeepsTheLaterEntryOfARepeatedPath) {
    const auto read = json::read_text<Manifest>(
        R"({"files":{"a":{"size":1,"mtime_ms":1},"b":{"size":2,"mtime_ms":2},"a":{"size":3,"mtime_ms":3,"doc_ids":["n"]}}})");
    ASSERT_TRUE(read.has_value()) << read.error().to_string();
    EXPECT_TRUE(*read == (Manifest{{{"a", Entry{3, 3, {"n"}}}, {"b", Entry{2, 2, {}}}}}));
    // An error in the later entry is placed where it stands.
    testing::expect_read_error<Manifest>(
        {R"({"files":{"a":{"size":1,"mtime_ms":1},"a":{"size":-3,"mtime_ms":3}}})",
         ReadErrorKind::InvalidValue, "invalid value: integer `-3`, expected u64", "-3", true});
}

TEST(ManifestTest, RefusesWhatItCannotRead) {
    const testing::ErrorCase cases[] = {
        {R"({"files":{"a":{"size":1}}})", ReadErrorKind::MissingField, "missing field `mtime_ms`",
         R"({"size")"},
        {R"({"files":{"a":{"size":1,"mtime_ms":2,"size":3}}})", ReadErrorKind::DuplicateMember,
         "duplicate field `size`", R"("size":3)", true},
        {R"({"files":{},"files":{}})", ReadErrorKind::DuplicateMember, "duplicate field `files`",
         R"("files":{}})", true},
        {R"({"other":{}})", ReadErrorKind::MissingField, "missing field `files`", "{"},
        {R"({"files":[]})", ReadErrorKind::InvalidType, "invalid type: sequence, expected a map",
         "[]"},
        {R"({"files":{"a":{"size":1.5,"mtime_ms":2}}})", ReadErrorKind::InvalidType,
         "invalid type: floating point `1.5`, expected u64", "1.5"},
        {R"({"files":{"a":{"size":1,"mtime_ms":2.5}}})", ReadErrorKind::InvalidType,
         "invalid type: floating point `2.5`, expected i64", "2.5"},
        {R"({"files":{"a":{"size":1,"mtime_ms":2,"doc_ids":null}}})", ReadErrorKind::InvalidType,
         "invalid type: null, expected a sequence", "null"},
        {R"({"files":{"a":{"size":1,"mtime_ms":2,"doc_ids":["x",3]}}})",
         ReadErrorKind::InvalidType, "invalid type: integer `3`, expected a string", "3]"},
        {R"({"files":{"a":[1]}})", ReadErrorKind::InvalidLength,
         "invalid length 1, expected struct Entry with 3 elements", "[1]"},
        {R"({"files":{"a":[1,2,[],4]}})", ReadErrorKind::InvalidLength,
         "invalid length 4, expected fewer elements in array", "[1,"},
        {"[]", ReadErrorKind::InvalidLength,
         "invalid length 0, expected struct Manifest with 1 elements", "["},
    };
    for (const auto& c : cases) {
        testing::expect_read_error<Manifest>(c);
    }
}

}  // namespace
}  // namespace razuvod::rag::ingest
