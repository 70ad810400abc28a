/*
 * Fixes the JSON form of the store that maps document ids to signed 64-bit source ids: what is
 * written, which other forms are accepted on reading, and the exact error kind and text for input
 * that is refused.
 */
#include "rag/searcher/doc_meta_store_file.hpp"

#include <gtest/gtest.h>

#include "json/read_text.hpp"
#include "rag/read_cases.hpp"

namespace razuvod::rag::searcher {
namespace {

using json::ReadErrorKind;

TEST(DocMetaStoreFileTest, ReadsAndWritesTheDocumentSources) {
    testing::expect_round_trip(DocMetaStoreFile{1, {{"doc-a", 3}, {"doc-b", -2}}},
                               R"({"version":1,"docSourceIds":{"doc-a":3,"doc-b":-2}})");
    // The array form gives the fields by position, and writing the value back yields the object
    // form.
    testing::expect_reads_as(R"([2,{}])", DocMetaStoreFile{2, {}},
                             R"({"version":2,"docSourceIds":{}})");
    // A document id repeated in the map is accepted and its last value wins, so "d" ends as 2. A
    // repeated struct field such as version is an error instead, as the refusal cases show.
    const auto repeated = json::read_text<DocMetaStoreFile>(
        R"({"version":1,"docSourceIds":{"d":1,"e":5,"d":2}})");
    ASSERT_TRUE(repeated.has_value()) << repeated.error().to_string();
    EXPECT_TRUE(*repeated == (DocMetaStoreFile{1, {{"d", 2}, {"e", 5}}}));
}

TEST(DocMetaStoreFileTest, RefusesWhatItCannotRead) {
    const testing::ErrorCase cases[] = {
        {R"({"version":1,"docSourceIds":{"d":1.5}})", ReadErrorKind::InvalidType,
         "invalid type: floating point `1.5`, expected i64", "1.5"},
        {R"({"version":1,"docSourceIds":{"d":"1"}})", ReadErrorKind::InvalidType,
         "invalid type: string \"1\", expected i64", R"("1")"},
        {R"({"version":1})", ReadErrorKind::MissingField, "missing field `docSourceIds`", "{"},
        {R"({"version":1,"version":1,"docSourceIds":{}})", ReadErrorKind::DuplicateMember,
         "duplicate field `version`", R"("version":1,"d)", true},
        {"[1]", ReadErrorKind::InvalidLength,
         "invalid length 1, expected struct DocMetaStoreFile with 2 elements", "["},
    };
    for (const auto& c : cases) {
        testing::expect_read_error<DocMetaStoreFile>(c);
    }
}

}  // namespace
}  // namespace razuvod::rag::searcher
