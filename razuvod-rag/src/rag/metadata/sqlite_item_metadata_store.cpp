/*
 * Keeps one SQLite row per item, keyed by item_id, and reads rows back by a list of ids or by
 * document. Each public call that reaches the file opens its own connection first; the transaction
 * and statements are declared after it and so are destroyed before it. Both reads build their SQL
 * with select_where and decode through read_item_rows, which ties them to one column order. The
 * table comes from ensure_created, which has to succeed once before the other calls can find it.
 */
#include "rag/metadata/sqlite_item_metadata_store.hpp"

#include <algorithm>
#include <array>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "rag/corpus/corpus_database.hpp"
#include "rag/metadata/item_row.hpp"
#include "sqlite/migrations.hpp"
#include "sqlite/transaction.hpp"

namespace razuvod::rag {
namespace {

// The primary key on item_id is the conflict target UPSERT relies on; the index on doc_id serves
// the delete and the read by document. The two column defaults apply only to an insert that leaves
// those columns out, which UPSERT does not.
constexpr std::array<std::string_view, 1> METADATA_MIGRATIONS = {
    "CREATE TABLE IF NOT EXISTS rag_items ("
    " item_id TEXT PRIMARY KEY,"
    " doc_id TEXT NOT NULL,"
    " source_id INTEGER,"
    " text TEXT NOT NULL,"
    " reference_json TEXT NOT NULL,"
    " provenance_json TEXT NOT NULL DEFAULT '[]',"
    " modality TEXT NOT NULL DEFAULT 'text');"
    "CREATE INDEX IF NOT EXISTS idx_rag_items_doc_id ON rag_items(doc_id);",
};

// Parameters ?1 to ?7 follow the argument order of the execute call in upsert_items, so a new
// column has to be added in both places, in the table and in ITEM_COLUMNS. When one batch holds an
// item_id twice, the later item overwrites the earlier.
constexpr std::string_view UPSERT =
    "INSERT INTO rag_items (item_id, doc_id, source_id, text, reference_json, provenance_json, "
    "modality) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7) "
    "ON CONFLICT(item_id) DO UPDATE SET doc_id = excluded.doc_id, "
    "source_id = excluded.source_id, text = excluded.text, "
    "reference_json = excluded.reference_json, provenance_json = excluded.provenance_json, "
    "modality = excluded.modality";

// The condition becomes part of the SQL text, so callers pass fixed text and placeholders and bind
// the values afterwards.
std::string select_where(std::string_view condition) {
    return std::string("SELECT ") + ITEM_COLUMNS + " FROM rag_items WHERE " +
           std::string(condition);
}

// Appends without clearing, which lets get_items_by_ids gather several groups in one vector. On a
// failure the rows read so far stay in the list.
Result<void> read_item_rows(sqlite::Statement& statement, std::vector<IndexedItem>& items) {
    while (RZ_TRY(statement.step())) {
        items.push_back(RZ_TRY(read_item_row(statement)));
    }
    return {};
}

}  // namespace

Result<sqlite::Connection> SqliteItemMetadataStore::open() const {
    return open_corpus_database(path_, options_);
}

Result<void> SqliteItemMetadataStore::ensure_created() {
    sqlite::Connection connection = RZ_TRY(open());
    return sqlite::migrate(connection, METADATA_MIGRATIONS);
}

Result<void> SqliteItemMetadataStore::upsert_items(std::span<const IndexedItem> items) {
    sqlite::Connection connection = RZ_TRY(open());
    sqlite::Transaction transaction =
        RZ_TRY(sqlite::Transaction::begin(connection, sqlite::Transaction::Behavior::Deferred));
    {
        // Prepared once and run again for each item with new values; a failing item returns before
        // the commit.
        sqlite::Statement statement = RZ_TRY(connection.prepare(UPSERT));
        for (const IndexedItem& item : items) {
            RZ_TRY(statement.execute(item.item_id, item.doc_id, item.source_id, item.text,
                                     reference_json(item), provenance_json(item),
                                     to_string(item.modality)));
        }
    }  // the statement is finalised before the commit
    return transaction.commit();
}

Result<void> SqliteItemMetadataStore::delete_by_doc_id(const std::string& doc_id) {
    sqlite::Connection connection = RZ_TRY(open());
    RZ_TRY(connection.execute("DELETE FROM rag_items WHERE doc_id = ?1", doc_id));
    return {};
}

Result<std::vector<std::optional<IndexedItem>>> SqliteItemMetadataStore::get_items_by_ids(
    std::span<const std::string> item_ids) {
    if (item_ids.empty()) {
        return std::vector<std::optional<IndexedItem>>{};
    }
    sqlite::Connection connection = RZ_TRY(open());
    // One read transaction, so every group sees the same state of the file.
    sqlite::Transaction transaction =
        RZ_TRY(sqlite::Transaction::begin(connection, sqlite::Transaction::Behavior::Deferred));
    // The inner max turns a zero or negative limit into 1 before the cast, which would otherwise
    // wrap a negative to a huge size. A limit of 999 gives groups of 500, a limit of 100 gives
    // groups of 100; 1200 ids in groups of 500 run as 500, 500 and 200.
    const std::size_t group_size = std::clamp<std::size_t>(
        static_cast<std::size_t>(std::max(connection.host_parameter_limit(), 1)), 1, IDS_PER_QUERY);
    std::vector<IndexedItem> rows;
    for (std::size_t start = 0; start < item_ids.size(); start += group_size) {
        const auto group = item_ids.subspan(start, std::min(group_size, item_ids.size() - start));
        sqlite::Statement statement =
            RZ_TRY(connection.prepare(select_where("item_id IN " + parameter_list(group.size()))));
        for (std::size_t i = 0; i < group.size(); ++i) {
            // SQLite numbers parameters from 1, the group counts from 0.
            RZ_TRY(statement.bind(static_cast<int>(i + 1), group[i]));
        }
        RZ_TRY(read_item_rows(statement, rows));
    }
    RZ_TRY(transaction.commit());

    // Keys and pointers refer into rows, so the map is built only after the last group is read: a
    // later push_back could move the rows and leave both dangling. An id repeated across groups
    // yields two equal rows, of which emplace keeps the first.
    std::unordered_map<std::string_view, const IndexedItem*> by_id;
    for (const IndexedItem& row : rows) {
        by_id.emplace(row.item_id, &row);
    }
    std::vector<std::optional<IndexedItem>> answers;
    answers.reserve(item_ids.size());
    for (const std::string& id : item_ids) {
        const auto found = by_id.find(id);
        // Copied, not moved, because the same row may answer again: ids b, x, b with no row for x
        // give b, nothing, b.
        answers.push_back(found == by_id.end() ? std::nullopt
                                               : std::optional<IndexedItem>(*found->second));
    }
    return answers;
}

Result<std::vector<IndexedItem>> SqliteItemMetadataStore::get_items_by_doc_id(
    const std::string& doc_id) {
    sqlite::Connection connection = RZ_TRY(open());
    sqlite::Statement statement = RZ_TRY(connection.prepare(select_where("doc_id = ?1")));
    RZ_TRY(statement.bind(1, doc_id));
    std::vector<IndexedItem> items;
    RZ_TRY(read_item_rows(statement, items));
    return items;
}

}  // namespace razuvod::rag
