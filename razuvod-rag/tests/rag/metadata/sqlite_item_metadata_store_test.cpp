/*
 * Tests a SQLite store for the metadata of indexed items: writing them in batches, reading them by
 * document or by a list of ids, and deleting them by document. Items go in through the store and
 * are compared as whole values when read back, while raw connections to the same file look at rows
 * directly or plant ones the store would not write. Further tests cover the schema version, a
 * batch blocked by another writer, and lookups of more ids than one statement may bind.
 */
#include "rag/metadata/sqlite_item_metadata_store.hpp"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <chrono>
#include <string>
#include <vector>

#include "rag/sqlite_connection_hook.hpp"
#include "rag/types/document_references.hpp"
#include "sqlite/migrations.hpp"
#include "sqlite/sqlite_error.hpp"
#include "testing/ok.hpp"
#include "testing/temp_dir.hpp"

namespace razuvod::rag {
namespace {

using test_support::ok;

IndexedItem item(std::string id, std::string doc_id, std::string text) {
    IndexedItem made;
    made.item_id = std::move(id);
    // The reference is made from doc_id before the next line moves the string away; in the other
    // order it would be built from a moved-from value.
    made.reference = placeholder_reference_for_doc(doc_id);
    made.doc_id = std::move(doc_id);
    made.text = std::move(text);
    return made;
}

class SqliteItemMetadataStoreTest : public ::testing::Test {
  protected:
    std::filesystem::path file() const { return dir.path() / "corpus" / "item_meta.sqlite"; }
    // The other calls need the table, so most tests start from a store whose schema has already
    // been made.
    SqliteItemMetadataStore created() {
        SqliteItemMetadataStore store(file());
        ok(store.ensure_created());
        return store;
    }
    // A connection of plain SQLite to the store's file, as another program would write it.
    sqlite::Connection raw() { return ok(sqlite::Connection::open(file())); }
    // Opens a connection of its own, so it counts committed rows and not what the store may still
    // hold in a transaction.
    std::int64_t count_rows() {
        auto statement = ok(raw().prepare("SELECT count(*) FROM rag_items"));
        ok(statement.step_to_row());
        return ok(statement.int64_at(0));
    }

    test_support::TempDir dir;
};

TEST_F(SqliteItemMetadataStoreTest, StoresAndReadsItemsBackAsTheyWereWritten) {
    SqliteItemMetadataStore store = created();
    // This item has a source id, a modality other than the default and a provenance entry, while
    // the second leaves them as made, so both the set and the unset forms make the round trip.
    IndexedItem first = item("a::char:0-4", "a", "old");
    first.source_id = 7;
    first.modality = IndexedModality::Transcript;
    first.provenance = {placeholder_reference_for_doc("origin")};
    const IndexedItem without_source = item("b::char:0-4", "b", "no source");
    ok(store.upsert_items(std::vector{first, without_source}));
    auto statement = ok(raw().prepare("SELECT rowid FROM rag_items WHERE item_id = 'a::char:0-4'"));
    ok(statement.step_to_row());
    // Kept to tell an update from a deletion followed by an insertion, which could give the row a
    // new id while the count stayed at two.
    const std::int64_t rowid = ok(statement.int64_at(0));

    // Upserted again with a new text: the same row, updated in place.
    IndexedItem second = first;
    second.text = "new";
    ok(store.upsert_items(std::vector{second}));
    EXPECT_EQ(count_rows(), 2);
    auto again = ok(raw().prepare("SELECT rowid FROM rag_items WHERE item_id = 'a::char:0-4'"));
    ok(again.step_to_row());
    EXPECT_EQ(ok(again.int64_at(0)), rowid);

    // Compares the whole item, so a field lost or left old by the second write would show up here.
    EXPECT_EQ(ok(store.get_items_by_doc_id("a")), std::vector{second});
    // A stored NULL source id reads back as none.
    auto null_source =
        ok(raw().prepare("SELECT source_id IS NULL FROM rag_items WHERE doc_id = 'b'"));
    ok(null_source.step_to_row());
    EXPECT_EQ(ok(null_source.int64_at(0)), 1);
    EXPECT_EQ(ok(store.get_items_by_doc_id("b")), std::vector{without_source});

    // A, B, A with a row for A only: the item, nothing, the item.
    const std::vector<std::string> ids = {"a::char:0-4", "missing", "a::char:0-4"};
    // The answer has one slot per requested id, in the order of the request: an unknown id leaves
    // an empty slot, and a repeated id is answered again.
    const std::vector<std::optional<IndexedItem>> expected = {second, std::nullopt, second};
    EXPECT_EQ(ok(store.get_items_by_ids(ids)), expected);

    // Deleting a document without rows changes nothing.
    ok(store.delete_by_doc_id("none"));
    EXPECT_EQ(count_rows(), 2);
    ok(store.delete_by_doc_id("a"));
    EXPECT_EQ(ok(store.get_items_by_doc_id("a")), std::vector<IndexedItem>{});
    EXPECT_EQ(count_rows(), 1);
}

TEST_F(SqliteItemMetadataStoreTest, StoredRowsWrittenElsewhereReadSafely) {
    struct Case {
        const char* name;
        const char* reference_json;
        const char* provenance_json;
        const char* modality;
        // Empty for a row that reads; else the start of the error's text.
        std::string error;
        // Text is also the expected result for "Text" and "video": a modality the reader does not
        // recognise is read as text, whereas broken JSON makes the read fail.
        IndexedModality read_modality = IndexedModality::Text;
    };
    // A valid reference is obtained by letting a store write one to a separate file and reading
    // the column back, so the test does not depend on the exact JSON form.
    const std::string good = ok([&]() -> Result<std::string> {
        SqliteItemMetadataStore probe(dir.path() / "probe.sqlite");
        ok(probe.ensure_created());
        ok(probe.upsert_items(std::vector{item("p", "p", "t")}));
        auto statement = ok(sqlite::Connection::open(dir.path() / "probe.sqlite")
                                .value()
                                .prepare("SELECT reference_json FROM rag_items"));
        ok(statement.step_to_row());
        return statement.text_at(0);
    }());
    // The cases keep plain pointers into good, so that string has to outlive them.
    const Case cases[] = {
        {"known modality", good.c_str(), "[]", "meetingRecord", "", IndexedModality::MeetingRecord},
        {"capitalised modality", good.c_str(), "[]", "Text", ""},
        {"unknown modality", good.c_str(), "[]", "video", ""},
        {"reference not JSON", "not json", "[]", "text",
         "Conversion error from type Text at index: 4"},
        {"reference of another shape", "[1]", "[]", "text",
         "Conversion error from type Text at index: 4"},
        {"provenance not JSON", good.c_str(), "{", "text",
         "Conversion error from type Text at index: 5"},
        {"provenance not a list", good.c_str(), "{}", "text",
         "Conversion error from type Text at index: 5"},
    };
    SqliteItemMetadataStore store = created();
    for (const Case& c : cases) {
        sqlite::Connection db = raw();
        ok(db.execute_batch("DELETE FROM rag_items"));
        // The values follow the table's column order. Counted from zero, reference_json is column
        // 4 and provenance_json column 5, the indexes named in the expected errors.
        ok(db.execute("INSERT INTO rag_items VALUES ('i', 'd', NULL, 't', ?1, ?2, ?3)",
                      c.reference_json, c.provenance_json, c.modality));
        auto by_doc = store.get_items_by_doc_id("d");
        // Both ways of reading must treat a row alike, so each case is checked by document and by
        // id.
        auto by_ids = store.get_items_by_ids(std::vector<std::string>{"i"});
        if (c.error.empty()) {
            ASSERT_TRUE(by_doc) << c.name << ": " << by_doc.error().to_string();
            ASSERT_TRUE(by_ids) << c.name;
            ASSERT_EQ(by_doc->size(), 1u) << c.name;
            EXPECT_EQ(by_doc->front().modality, c.read_modality) << c.name;
            EXPECT_EQ(by_ids->front(), by_doc->front()) << c.name;
        } else {
            ASSERT_FALSE(by_doc) << c.name;
            ASSERT_FALSE(by_ids) << c.name;
            EXPECT_TRUE(by_doc.error().to_string().starts_with(c.error))
                << c.name << ": " << by_doc.error().to_string();
            EXPECT_TRUE(by_ids.error().to_string().starts_with(c.error)) << c.name;
        }
    }
}

TEST_F(SqliteItemMetadataStoreTest, SchemaVersionsAndTheFileItsFirstCallMakes) {
    // Constructing the store does not open anything; the folder is still missing after an empty
    // lookup.
    SqliteItemMetadataStore store(file());
    // Nothing to look up: no folder, no file.
    EXPECT_EQ(ok(store.get_items_by_ids({})).size(), 0u);
    EXPECT_FALSE(std::filesystem::exists(file().parent_path()));

    // Without the table every other call fails.
    EXPECT_FALSE(store.upsert_items({}));
    ok(store.ensure_created());
    ok(store.ensure_created());
    {
        sqlite::Connection db = raw();
        EXPECT_EQ(ok(sqlite::user_version(db)), 1);
    }
    ok(store.upsert_items({}));

    // A file of a later schema is refused and left as it was.
    ok(raw().execute_batch("PRAGMA user_version = 2"));
    auto refused = store.ensure_created();
    ASSERT_FALSE(refused);
    // The cause is looked up by type inside the error stack, so callers can tell a database that
    // is too new from other failures.
    const auto* error = downcast<sqlite::MigrationError>(refused.error().error());
    ASSERT_NE(error, nullptr) << refused.error().debug_string();
    EXPECT_EQ(error->kind(), sqlite::MigrationError::Kind::DatabaseTooFarAhead);
    sqlite::Connection db = raw();
    // Still 2: the refused call must not have set the version back to the one it knows.
    EXPECT_EQ(ok(sqlite::user_version(db)), 2);
}

TEST_F(SqliteItemMetadataStoreTest, ABatchThatCannotBeWrittenLeavesNoRow) {
    SqliteItemMetadataStore store(file(), sqlite::OpenOptions{
                                              .busy_timeout = std::chrono::milliseconds(20),
                                              .defensive = true,
                                              .trusted_schema = false,
                                          });
    ok(store.ensure_created());
    sqlite::Connection writer = raw();
    // Takes SQLite's write lock at once without changing anything, so the store's batch cannot
    // start to write while reads remain possible.
    ok(writer.execute_batch("BEGIN IMMEDIATE"));
    auto blocked = store.upsert_items(std::vector{item("a::1", "a", "x"), item("a::2", "a", "y")});
    ASSERT_FALSE(blocked);
    const auto* error = downcast<sqlite::SqliteError>(blocked.error().error());
    ASSERT_NE(error, nullptr) << blocked.error().debug_string();
    EXPECT_EQ(error->code(), SQLITE_BUSY);
    // Releases the lock. This connection inserted nothing, so a row counted below could only come
    // from the failed batch.
    ok(writer.execute_batch("ROLLBACK"));
    EXPECT_EQ(count_rows(), 0);
}

TEST_F(SqliteItemMetadataStoreTest, LongIdListsResolveInRequestOrderUnderALowParameterLimit) {
    SqliteItemMetadataStore store = created();
    std::vector<IndexedItem> items;
    std::vector<std::string> ids;
    for (int i = 0; i < 1000; ++i) {
        items.push_back(item("c" + std::to_string(i), "d", std::to_string(i)));
        // The ids run backwards, from c999 to c0, so results returned in the order of insertion
        // would not pass.
        ids.push_back("c" + std::to_string(999 - i));
    }
    ok(store.upsert_items(items));
    // One id without a row at the very end, which must give an empty last slot and not shorten the
    // list.
    ids.push_back("absent");

    const auto found = [&] {
        // With at most 100 parameters per statement, the 1001 ids cannot be bound one each in a
        // single query. The limit belongs to a connection, and the hook ends with the lambda, so
        // it is set for this lookup alone.
        const testing::SqliteConnectionHook low_limit(
            [](sqlite3* db) { sqlite3_limit(db, SQLITE_LIMIT_VARIABLE_NUMBER, 100); });
        return store.get_items_by_ids(ids);
    }();

    ASSERT_TRUE(found) << found.error().to_string();
    ASSERT_EQ(found->size(), 1001u);
    // Covers the 1000 ids that have rows; the slot of "absent" is index 1000 and is checked after
    // the loop.
    for (std::size_t i = 0; i < 1000; ++i) {
        ASSERT_TRUE((*found)[i]) << i;
        EXPECT_EQ((*found)[i]->item_id, ids[i]);
    }
    EXPECT_FALSE(found->back());
}

}  // namespace
}  // namespace razuvod::rag
