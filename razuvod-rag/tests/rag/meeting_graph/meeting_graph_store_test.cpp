/*
 * Tests a SQLite store that holds the nodes extracted from meeting documents, replaces them per
 * document and reads or deletes them by meeting reference. The tests act through the store and
 * check the result through separate raw connections, which see committed rows only. The last test
 * hooks into SQLite itself to watch the statements of a large deletion and to make one of them
 * fail.
 */
#include "rag/meeting_graph/meeting_graph_store.hpp"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <algorithm>
#include <string>
#include <vector>

#include "rag/sqlite_connection_hook.hpp"
#include "sqlite/migrations.hpp"
#include "testing/ok.hpp"
#include "testing/temp_dir.hpp"

namespace razuvod::rag {
namespace {

using test_support::ok;
using Kind = MeetingGraphNodeKind;

class MeetingGraphStoreTest : public ::testing::Test {
  protected:
    std::filesystem::path file() const { return dir.path() / "corpus" / "meeting_graph.sqlite"; }
    sqlite::Connection raw() { return ok(sqlite::Connection::open(file())); }
    std::int64_t count_rows() {
        auto statement = ok(raw().prepare("SELECT count(*) FROM meeting_graph_nodes"));
        ok(statement.step_to_row());
        return ok(statement.int64_at(0));
    }
    // Node ids start with the document id and end in the node's position, so sorting by them
    // groups the rows by document whatever order the store returns.
    static std::vector<MeetingGraphNodeRow> sorted(std::vector<MeetingGraphNodeRow> rows) {
        std::ranges::sort(rows, {}, &MeetingGraphNodeRow::node_id);
        return rows;
    }

    test_support::TempDir dir;
    // Built from file(), which reads dir, so dir has to stay declared before it: members are
    // initialised in the order of their declaration.
    MeetingGraphStore store{file()};
};

TEST_F(MeetingGraphStoreTest, ADocumentsNodesAreReplacedWhole) {
    ok(store.ensure_created());
    // A second call on an existing file must succeed and leave the schema at version 1.
    ok(store.ensure_created());
    {
        sqlite::Connection db = raw();
        EXPECT_EQ(ok(sqlite::user_version(db)), 1);
    }
    const std::vector<MeetingGraphNode> three = {
        {Kind::Decision, "採用する"}, {Kind::ActionItem, "TODO"}, {Kind::Deadline, "5月1日"}};
    ok(store.replace_nodes_for_doc("d1", "m1", 4, three));
    ok(store.replace_nodes_for_doc("d2", "m1", std::nullopt, three));

    // A shorter list: no stale row, numbering from 0 again.
    const std::vector<MeetingGraphNode> one = {{Kind::Deadline, "今月中"}};
    ok(store.replace_nodes_for_doc("d1", "m1", 4, one));
    const auto rows = sorted(ok(store.get_nodes_by_meeting_ref("m1")));
    // One row is left of d1 and three of d2, although both share the meeting m1: a replacement is
    // limited to its own document.
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0], (MeetingGraphNodeRow{"d1::meeting-graph::0", "d1", "m1", 4, Kind::Deadline,
                                            "今月中"}));
    EXPECT_EQ(rows[3], (MeetingGraphNodeRow{"d2::meeting-graph::2", "d2", "m1", std::nullopt,
                                            Kind::Deadline, "5月1日"}));
    // An empty list is a valid replacement and removes the document's nodes, so the single row of
    // d1 remains.
    ok(store.replace_nodes_for_doc("d2", "m1", std::nullopt, {}));
    EXPECT_EQ(count_rows(), 1);
    EXPECT_EQ(ok(store.get_nodes_by_meeting_ref("other")).size(), 0u);
}

TEST_F(MeetingGraphStoreTest, AStoredKindOutsideTheThreeFormsFailsTheRead) {
    ok(store.ensure_created());
    // Close variants of the stored forms and an empty string: the read must neither ignore case
    // nor fall back to a default kind.
    for (const char* kind : {"Decision", "action", ""}) {
        sqlite::Connection db = raw();
        ok(db.execute_batch("DELETE FROM meeting_graph_nodes"));
        // The values follow the table's column order, where kind is the fifth; the error counts
        // from zero and so names index 4.
        ok(db.execute("INSERT INTO meeting_graph_nodes VALUES ('n', 'd', 'm', NULL, ?1, 't')",
                      kind));
        auto read = store.get_nodes_by_meeting_ref("m");
        ASSERT_FALSE(read) << kind;
        EXPECT_TRUE(read.error().to_string().starts_with(
            "Invalid column type Text at index: 4, name: kind"))
            << read.error().to_string();
    }
}

// The statements of one operation after the connection's set-up, a deletion by its number of
// parameters; the third deletion can be refused.
struct DeletionWatch {
    std::vector<std::string> statements{};
    bool refuse_third = false;
    // Counts the deletions SQLite has compiled, including the one that is refused and so does not
    // show up in the statements.
    int prepared = 0;
};

TEST_F(MeetingGraphStoreTest, ManyMeetingReferencesAreDeletedInGroupsInOneTransaction) {
    ok(store.ensure_created());
    std::vector<std::string> refs;
    // 1234 is no multiple of the group size, so the last group is a partial one: 500 + 500 + 234.
    for (int i = 0; i < 1234; ++i) {
        refs.push_back("m" + std::to_string(i));
    }
    // One node per meeting record m0 … m1233, and one of a record that stays.
    ok(raw().execute_batch(
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 1233) "
        "INSERT INTO meeting_graph_nodes SELECT 'd' || i || '::meeting-graph::0', 'd' || i, "
        "'m' || i, NULL, 'decision', '合意した' FROM n;"
        "INSERT INTO meeting_graph_nodes VALUES ('k::meeting-graph::0', 'k', 'other', NULL, "
        "'decision', '合意した')"));

    // The refused run comes first: its rollback has to leave the 1235 rows in place for the second
    // run to delete.
    for (const bool refuse_third : {true, false}) {
        DeletionWatch watch{.refuse_third = refuse_third};
        {
            // The hook is alive only within this block, so the row counts below run on connections
            // that are neither traced nor restricted. The callbacks hold a pointer to watch, which
            // is declared outside the block and outlives the hook.
            const testing::SqliteConnectionHook hook([&](sqlite3* db) {
                sqlite3_trace_v2(
                    db, SQLITE_TRACE_STMT,
                    [](unsigned, void* context, void* statement, void*) {
                        auto* stmt = static_cast<sqlite3_stmt*>(statement);
                        std::string text = sqlite3_sql(stmt);
                        if (text.starts_with("PRAGMA")) {
                            return 0;  // the connection's set-up
                        }
                        if (text.starts_with("DELETE")) {
                            // A group of 500 has hundreds of placeholders in its text; reduced to
                            // their number, the statement shows the group size in the comparison.
                            text = "DELETE " + std::to_string(sqlite3_bind_parameter_count(stmt));
                        }
                        static_cast<DeletionWatch*>(context)->statements.push_back(text);
                        return 0;
                    },
                    &watch);
                sqlite3_set_authorizer(
                    db,
                    [](void* context, int action, const char*, const char*, const char*,
                       const char*) {
                        auto& w = *static_cast<DeletionWatch*>(context);
                        if (action != SQLITE_DELETE) {
                            return SQLITE_OK;
                        }
                        // SQLite asks the authorizer while it compiles a statement. A denial makes
                        // the third DELETE fail before it runs, which is why the trace goes from
                        // the second deletion straight to ROLLBACK.
                        return ++w.prepared == 3 && w.refuse_third ? SQLITE_DENY : SQLITE_OK;
                    },
                    &watch);
            });
            auto deleted = store.delete_nodes_by_meeting_refs(refs);
            // The refusal must reach the caller as a failed result, not be swallowed by the
            // rollback.
            EXPECT_EQ(deleted.has_value(), !refuse_third);
        }
        if (refuse_third) {
            // The failure in the third statement undoes the first two.
            EXPECT_EQ(watch.statements, (std::vector<std::string>{"BEGIN DEFERRED", "DELETE 500",
                                                                  "DELETE 500", "ROLLBACK"}));
            EXPECT_EQ(count_rows(), 1235);
        } else {
            EXPECT_EQ(watch.statements,
                      (std::vector<std::string>{"BEGIN DEFERRED", "DELETE 500", "DELETE 500",
                                                "DELETE 234", "COMMIT"}));
            // What is left is the row of the meeting "other", which was not in the list.
            EXPECT_EQ(count_rows(), 1);
        }
    }
}

}  // namespace
}  // namespace razuvod::rag
