// The vector, full-text and item-metadata store configurations: their JSON forms, what the
// readers take and refuse.

#include <gtest/gtest.h>

#include <string>

#include "rag/read_cases.hpp"
#include "rag/config/lexical_store_config.hpp"
#include "rag/config/metadata_store_config.hpp"
#include "rag/config/vector_store_config.hpp"

namespace razuvod::rag {
namespace {

using json::ReadErrorKind;

// Checks the store configurations on their own, outside a whole RagConfig: values must turn into
// an exact JSON text and back, looser texts must read as the same values, and faulty ones must
// give an error of a stated kind, message and place. The variant is chosen by a tag, the key
// "type" in an object or the first element of an array, and the tag decides which members are then
// expected. The explicit template arguments name the variant type wherever a test passes one
// alternative or just a text.
constexpr std::string_view PERSISTENT_TEXT =
    R"({"type":"persistent","uri":"/c/.razuvod_rag/vectors","table":"docs","dim":256})";
// The value that belongs to PERSISTENT_TEXT, with no search policy. The writing test and the
// reading test share the pair, so both must change together.
const VectorStoreConfig PERSISTENT =
    vector_store::Persistent{"/c/.razuvod_rag/vectors", "docs", 256, std::nullopt};

// Each expected text is exact, so the order of keys and the leaving out of an absent policy are
// part of what is tested.
TEST(StoreConfigTest, WritesEachVariantAndReadsItBack) {
    testing::expect_round_trip<VectorStoreConfig>(vector_store::Memory{256},
                                                  R"({"type":"memory","dim":256})");
    // No policy: the key is left out.
    testing::expect_round_trip(PERSISTENT, PERSISTENT_TEXT);
    // Each policy is tested alone and then inside a persistent store, where the same text must
    // appear nested. Auto is the one with a member of its own; the others consist of their tag.
    const struct {
        VectorSearchPolicyConfig policy;
        std::string_view text;
    } policies[] = {
        {search_policy::Exact{}, R"({"type":"exact"})"},
        {search_policy::AnnCurrent{}, R"({"type":"annCurrent"})"},
        {search_policy::AnnHighRecall{}, R"({"type":"annHighRecall"})"},
        {search_policy::Auto{20000}, R"({"type":"auto","exact_below_chunks":20000})"},
    };
    for (const auto& c : policies) {
        testing::expect_round_trip(c.policy, c.text);
        // The dim of -1 goes through because this store keeps a signed 32-bit number and reading
        // sets no lower limit. The memory store's dim is unsigned and refuses the same value.
        testing::expect_round_trip<VectorStoreConfig>(
            vector_store::Persistent{"u", "t", -1, c.policy},
            R"({"type":"persistent","uri":"u","table":"t","dim":-1,"vector_search_policy":)" +
                std::string(c.text) + "}");
    }
    // The largest signed 32-bit number must pass; 2147483648, one more, is among the refused texts
    // below.
    testing::expect_round_trip<VectorStoreConfig>(
        vector_store::Persistent{"u", "t", 2147483647, std::nullopt},
        R"({"type":"persistent","uri":"u","table":"t","dim":2147483647})");
    testing::expect_round_trip<LexicalStoreConfig>(
        lexical_store::FullText{"./rag_index/fulltext", LexicalMode::SurfaceOnly},
        R"({"type":"fullText","index_dir":"./rag_index/fulltext","lexical_mode":"surfaceOnly"})");
    testing::expect_round_trip<LexicalStoreConfig>(
        lexical_store::FullText{"/ix", LexicalMode::SurfaceAndYomi},
        R"({"type":"fullText","index_dir":"/ix","lexical_mode":"surfaceAndYomi"})");
    // A RagConfig read without a metadataStore is written with this same store.
    testing::expect_round_trip(default_metadata_store(),
                               R"({"type":"sqlite","path":"./rag_index/item_meta.sqlite"})");
}

// Reads forms that the writers do not give, then compares the text written afterwards, which is
// back in the usual form. Here the tag comes last, an unknown key is passed over and a null policy
// counts as absent.
TEST(StoreConfigTest, ReadsWhatNoWriterProduces) {
    testing::expect_reads_as(
        R"({"uri":"/c/.razuvod_rag/vectors","table":"docs","dim":256,"vector_search_policy":null,)"
        R"("extra":1,"type":"persistent"})",
        PERSISTENT, PERSISTENT_TEXT);
    // In array form the tag comes first and the members follow in order. The policy is last and
    // may be missing, so three values after the tag are enough.
    testing::expect_reads_as(R"(["persistent","/c/.razuvod_rag/vectors","docs",256])", PERSISTENT,
                             PERSISTENT_TEXT);
    // The nested policy may be an array as well: ["auto",5] is a tag and its one member. Writing
    // turns both levels back into objects.
    testing::expect_reads_as<VectorStoreConfig>(
        R"(["persistent","u","t",1,["auto",5]])",
        vector_store::Persistent{"u", "t", 1, search_policy::Auto{5}},
        R"({"type":"persistent","uri":"u","table":"t","dim":1,)"
        R"("vector_search_policy":{"type":"auto","exact_below_chunks":5}})");
    // Without a lexical_mode the reader chooses surfaceOnly, and the writer then names it, so the
    // written text is longer than the one read.
    testing::expect_reads_as<LexicalStoreConfig>(
        R"({"type":"fullText","index_dir":"idx"})", lexical_store::FullText{"idx"},
        R"({"type":"fullText","index_dir":"idx","lexical_mode":"surfaceOnly"})");
    testing::expect_reads_as<LexicalStoreConfig>(
        R"(["fullText","idx"])", lexical_store::FullText{"idx"},
        R"({"type":"fullText","index_dir":"idx","lexical_mode":"surfaceOnly"})");
    testing::expect_reads_as<MetadataStoreConfig>(R"(["sqlite","a.sqlite"])",
                                                  metadata_store::Sqlite{"a.sqlite"},
                                                  R"({"type":"sqlite","path":"a.sqlite"})");
}

// Covers a missing or misspelt tag, numbers of the wrong size or type, missing members and arrays
// of the wrong length. Tags are matched with their case, so "Memory" is unknown.
TEST(StoreConfigTest, VectorStoreRefusesWhatItCannotRead) {
    // The lengths in the messages leave out the tag: ["persistent","u","t"] has three elements but
    // is reported as length 2. A surplus element is refused, whereas an unknown key in an object
    // is passed over. The last text of a case marks where the error begins, so "214" is enough to
    // find 2147483648.
    const testing::ErrorCase cases[] = {
        // The keys fit Memory, but without a tag nothing is chosen.
        {R"({"dim":256})", ReadErrorKind::MissingField, "missing field `type`", "{"},
        {R"({"type":"Memory","dim":1})", ReadErrorKind::UnknownVariant,
         "unknown variant `Memory`, expected one of `memory`, `persistent`", R"("Memory")"},
        {R"({"type":"memory","dim":-1})", ReadErrorKind::InvalidValue,
         "invalid value: integer `-1`, expected u64", "-1"},
        {R"({"type":"persistent","uri":"u","table":"t","dim":2147483648})",
         ReadErrorKind::InvalidValue, "invalid value: integer `2147483648`, expected i32", "214"},
        {R"({"type":"persistent","uri":"u","table":"t","dim":1.5})", ReadErrorKind::InvalidType,
         "invalid type: floating point `1.5`, expected i32", "1.5"},
        {R"({"type":"persistent","uri":"u","dim":1})", ReadErrorKind::MissingField,
         "missing field `table`", "{"},
        {R"({"type":"persistent","uri":{},"table":"t","dim":1})", ReadErrorKind::InvalidType,
         "invalid type: map, expected a string", "{}"},
        {R"({"type":"persistent","uri":"u","table":"t","dim":1,"vector_search_policy":{"type":"auto"}})",
         ReadErrorKind::MissingField, "missing field `exact_below_chunks`", R"({"type":"auto")"},
        {R"(["memory"])", ReadErrorKind::InvalidLength,
         "invalid length 0, expected struct variant VectorStoreConfig::Memory with 1 elements",
         "["},
        {R"(["persistent","u","t"])", ReadErrorKind::InvalidLength,
         "invalid length 2, expected struct variant VectorStoreConfig::Persistent with 4 elements",
         "["},
        {R"(["persistent","u","t",1,null,2])", ReadErrorKind::InvalidLength,
         "invalid length 5, expected struct variant VectorStoreConfig::Persistent with 4 elements",
         "["},
    };
    // The cases hold no type, so the template argument is what selects the reader under test.
    for (const auto& c : cases) {
        testing::expect_read_error<VectorStoreConfig>(c);
    }
}

TEST(StoreConfigTest, FullTextAndItemStoresRefuseWhatTheyCannotRead) {
    // The index folder is required in both forms. The array message asks for two elements,
    // although the folder alone would be accepted, because it counts the optional lexical_mode as
    // well.
    const testing::ErrorCase full_text[] = {
        {R"({"type":"fullText","index_dir":"i","lexical_mode":"SurfaceOnly"})",
         ReadErrorKind::UnknownVariant,
         "unknown variant `SurfaceOnly`, expected one of `surfaceOnly`, `surfaceAndYomi`",
         R"("SurfaceOnly")"},
        {R"({"type":"fullText","index_dir":"i","lexical_mode":1})", ReadErrorKind::InvalidType,
         "invalid type: integer `1`, expected variant identifier", "1}"},
        {R"({"type":"fullText"})", ReadErrorKind::MissingField, "missing field `index_dir`", "{"},
        {R"(["fullText"])", ReadErrorKind::InvalidLength,
         "invalid length 0, expected struct variant LexicalStoreConfig::FullText with 2 elements",
         "["},
    };
    for (const auto& c : full_text) {
        testing::expect_read_error<LexicalStoreConfig>(c);
    }
    // Null is refused here and not taken as a wish for the default store; the default applies
    // where the key is absent from the surrounding configuration.
    const testing::ErrorCase item_store[] = {
        {R"({"type":"sqlite"})", ReadErrorKind::MissingField, "missing field `path`", "{"},
        {R"(["sqlite"])", ReadErrorKind::InvalidLength,
         "invalid length 0, expected struct variant MetadataStoreConfig::Sqlite with 1 elements",
         "["},
        {"null", ReadErrorKind::InvalidType,
         "invalid type: null, expected internally tagged enum MetadataStoreConfig", "null"},
    };
    for (const auto& c : item_store) {
        testing::expect_read_error<MetadataStoreConfig>(c);
    }
}

}  // namespace
}  // namespace razuvod::rag
