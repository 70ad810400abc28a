/*
 * Keeps meeting graph nodes in one SQLite table and reads them back by meeting reference. Each
 * call opens its own connection, and the two changing calls do all their work in one transaction
 * that is committed last, so an early error return never reaches the commit. Only ensure_created
 * makes the table, so it has to have run on the file before the other calls.
 */
#include "rag/meeting_graph/meeting_graph_store.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include "error_stack/result.hpp"
#include "rag/corpus/corpus_database.hpp"
#include "sqlite/migrations.hpp"
#include "sqlite/sqlite_error.hpp"
#include "sqlite/transaction.hpp"

namespace razuvod::rag {
namespace {

// The two indexes serve the lookups below: meeting_ref for reading and group deletion, doc_id for
// replacing a document's nodes.
constexpr std::array<std::string_view, 1> MEETING_GRAPH_MIGRATIONS = {
    "CREATE TABLE IF NOT EXISTS meeting_graph_nodes ("
    " node_id TEXT PRIMARY KEY,"
    " doc_id TEXT NOT NULL,"
    " meeting_ref TEXT NOT NULL,"
    " source_id INTEGER,"
    " kind TEXT NOT NULL,"
    " text TEXT NOT NULL);"
    "CREATE INDEX IF NOT EXISTS idx_meeting_graph_nodes_meeting_ref"
    " ON meeting_graph_nodes(meeting_ref);"
    "CREATE INDEX IF NOT EXISTS idx_meeting_graph_nodes_doc_id ON meeting_graph_nodes(doc_id);",
};

// Position of kind in the SELECT of get_nodes_by_meeting_ref. read_node_row reads by position, so
// a change to that column list must be made here and there together.
constexpr int KIND_COLUMN = 4;

// Column by column into a built row: an early return never leaves half-built members behind.
Result<MeetingGraphNodeRow> read_node_row(const sqlite::Statement& row) {
    MeetingGraphNodeRow node;
    node.node_id = RZ_TRY(row.text_at(0));
    node.doc_id = RZ_TRY(row.text_at(1));
    node.meeting_ref = RZ_TRY(row.text_at(2));
    // A null source_id leaves the optional empty, so a missing source stays distinct from the
    // number 0.
    if (!row.is_null(3)) {
        node.source_id = RZ_TRY(row.int64_at(3));
    }
    const std::string_view kind = RZ_TRY(row.text_view_at(KIND_COLUMN));
    const auto parsed = meeting_graph_node_kind_from_str(kind);
    // Text that is none of the stored forms fails the row, and with it the whole read, rather than
    // passing as the default Decision.
    if (!parsed) {
        return fail(sqlite::SqliteError::invalid_column_type(
            KIND_COLUMN, "kind", std::string(row.column_type_name(KIND_COLUMN))));
    }
    node.kind = *parsed;
    node.text = RZ_TRY(row.text_at(5));
    return node;
}

}  // namespace

Result<void> MeetingGraphStore::ensure_created() {
    sqlite::Connection connection = RZ_TRY(open_corpus_database(path_, options_));
    return sqlite::migrate(connection, MEETING_GRAPH_MIGRATIONS);
}

Result<void> MeetingGraphStore::replace_nodes_for_doc(const std::string& doc_id,
                                                      const std::string& meeting_ref,
                                                      std::optional<std::int64_t> source_id,
                                                      std::span<const MeetingGraphNode> nodes) {
    sqlite::Connection connection = RZ_TRY(open_corpus_database(path_, options_));
    sqlite::Transaction transaction =
        RZ_TRY(sqlite::Transaction::begin(connection, sqlite::Transaction::Behavior::Deferred));
    // Must come before the inserts: node ids are numbered from 0 again, so the document's former
    // rows would clash with the new ones on the primary key. With an empty list this deletion is
    // the whole effect.
    RZ_TRY(connection.execute("DELETE FROM meeting_graph_nodes WHERE doc_id = ?1", doc_id));
    {
        sqlite::Statement insert = RZ_TRY(connection.prepare(
            "INSERT INTO meeting_graph_nodes (node_id, doc_id, meeting_ref, source_id, kind, text) "
            "VALUES (?1, ?2, ?3, ?4, ?5, ?6)"));
        for (std::size_t i = 0; i < nodes.size(); ++i) {
            // The second node of document "a" gets "a::meeting-graph::1".
            const std::string node_id = doc_id + "::meeting-graph::" + std::to_string(i);
            RZ_TRY(insert.execute(node_id, doc_id, meeting_ref, source_id, to_string(nodes[i].kind),
                                  nodes[i].text));
        }
    }  // the statement is finalised before the commit
    return transaction.commit();
}

Result<void> MeetingGraphStore::delete_nodes_by_meeting_refs(
    std::span<const std::string> meeting_refs) {
    sqlite::Connection connection = RZ_TRY(open_corpus_database(path_, options_));
    sqlite::Transaction transaction =
        RZ_TRY(sqlite::Transaction::begin(connection, sqlite::Transaction::Behavior::Deferred));
    // 1200 references run as groups of 500, 500 and 200. Each group prepares its own statement,
    // since the number of parameters depends on its size. An empty list runs no deletion and
    // commits nothing changed; a repeated reference does no harm.
    for (std::size_t start = 0; start < meeting_refs.size(); start += REFS_PER_STATEMENT) {
        const auto group =
            meeting_refs.subspan(start, std::min(REFS_PER_STATEMENT, meeting_refs.size() - start));
        sqlite::Statement statement =
            RZ_TRY(connection.prepare("DELETE FROM meeting_graph_nodes WHERE meeting_ref IN " +
                                      parameter_list(group.size())));
        // SQLite numbers parameters from 1, the span from 0.
        for (std::size_t i = 0; i < group.size(); ++i) {
            RZ_TRY(statement.bind(static_cast<int>(i + 1), group[i]));
        }
        RZ_TRY(statement.step());  // a DELETE yields no row: one step runs it
    }
    return transaction.commit();
}

// An unknown reference gives an empty list, not an error. The query sets no order, and sorting by
// node_id as text would not restore the document's order: "::10" comes before "::2".
Result<std::vector<MeetingGraphNodeRow>> MeetingGraphStore::get_nodes_by_meeting_ref(
    const std::string& meeting_ref) {
    sqlite::Connection connection = RZ_TRY(open_corpus_database(path_, options_));
    sqlite::Statement statement =
        RZ_TRY(connection.prepare("SELECT node_id, doc_id, meeting_ref, source_id, kind, text "
                                  "FROM meeting_graph_nodes WHERE meeting_ref = ?1"));
    RZ_TRY(statement.bind(1, meeting_ref));
    std::vector<MeetingGraphNodeRow> nodes;
    while (RZ_TRY(statement.step())) {
        nodes.push_back(RZ_TRY(read_node_row(statement)));
    }
    return nodes;
}

}  // namespace razuvod::rag
