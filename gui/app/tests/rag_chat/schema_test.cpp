/*
 * Checks that the chat database reaches schema version 7 from an empty file and from older ones,
 * and that a negative or newer version is refused and left as it was. Typically a first connection
 * puts the file into an old state and closes, then a second one migrates it and SQLite's own
 * catalogue shows the outcome. Old states come from a version 1 script or from migrating fully,
 * dropping a column and lowering user_version. The last test runs the start-up path twice on one
 * data folder, to see that work cut off in the first run is closed by the second.
 */
#include "rag_chat/db/schema.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "error/error.hpp"
#include "rag_chat/db/queries.hpp"
#include "setup/init_rag_chat_db.hpp"
#include "sqlite/migrations.hpp"
#include "testing/ok.hpp"
#include "testing/temp_dir.hpp"

namespace razuvod::app::rag_chat::db {
namespace {

namespace fs = std::filesystem;
using test_support::ok;
using ::testing::ElementsAre;

// The columns of a table, in order.
std::vector<std::string> columns(sqlite::Connection& connection, std::string_view table) {
    auto statement = ok(connection.prepare("SELECT name FROM pragma_table_info(?) ORDER BY cid"));
    ok(statement.bind_all(table));
    std::vector<std::string> names;
    while (ok(statement.step())) {
        names.push_back(ok(statement.text_at(0)));
    }
    return names;
}

std::int64_t count(sqlite::Connection& connection, std::string_view sql) {
    auto statement = ok(connection.prepare(sql));
    // A COUNT query yields one row even when nothing matches, so there is a row to read.
    ok(statement.step_to_row());
    return ok(statement.int64_at(0));
}

// A file as version 1 of the schema left it: the base tables, no later columns.
constexpr std::string_view VERSION_1_SCHEMA = R"(
CREATE TABLE rag_sources (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT NOT NULL,
  type TEXT NOT NULL, path TEXT, pinned INTEGER NOT NULL DEFAULT 0, created_at TEXT NOT NULL,
  ingest_status TEXT);
CREATE TABLE rag_chats (id INTEGER PRIMARY KEY AUTOINCREMENT, title TEXT NOT NULL,
  created_at TEXT NOT NULL, updated_at TEXT NOT NULL);
CREATE TABLE rag_chat_sources (chat_id INTEGER NOT NULL, source_id INTEGER NOT NULL,
  PRIMARY KEY(chat_id, source_id));
CREATE TABLE rag_messages (id INTEGER PRIMARY KEY AUTOINCREMENT, chat_id INTEGER NOT NULL,
  role TEXT NOT NULL, content TEXT NOT NULL, created_at TEXT NOT NULL, source_ids_json TEXT,
  attached_transcript_histories_json TEXT, attached_images_json TEXT, references_json TEXT);
INSERT INTO rag_chats (title, created_at, updated_at) VALUES ('c', 't', 't');
INSERT INTO rag_messages (chat_id, role, content, created_at) VALUES (1, 'user', 'q', 't');
PRAGMA user_version = 1;
)";

class ChatSchema : public ::testing::Test {
  protected:
    sqlite::Connection open() { return ok(sqlite::Connection::open(file_)); }

    // Has to stay declared before file_, whose initialiser uses its path: members are initialised
    // in declaration order.
    test_support::TempDir folder_{"razuvod-chat-schema"};
    fs::path file_ = folder_.path() / "rag_chat.db";
};

TEST_F(ChatSchema, AFreshFileGetsTheFinalSchema) {
    auto connection = open();
    ok(migrate_rag_chat_db(connection));

    EXPECT_EQ(ok(sqlite::user_version(connection)), 7);
    EXPECT_THAT(columns(connection, "rag_sources"),
                ElementsAre("id", "name", "type", "path", "pinned", "created_at", "ingest_status",
                            "source_ref", "ingest_error"));
    EXPECT_THAT(columns(connection, "rag_chats"),
                ElementsAre("id", "title", "created_at", "updated_at"));
    EXPECT_THAT(columns(connection, "rag_chat_sources"), ElementsAre("chat_id", "source_id"));
    EXPECT_THAT(columns(connection, "rag_messages"),
                ElementsAre("id", "chat_id", "role", "content", "created_at", "source_ids_json",
                            "attached_transcript_histories_json", "attached_images_json",
                            "references_json", "status", "stream_key"));
    // Indexes do not show in the column lists, so they are looked up by name, and both have to be
    // there.
    EXPECT_EQ(count(connection,
                    "SELECT COUNT(*) FROM sqlite_master WHERE name IN "
                    "('idx_rag_messages_chat_id_id', "
                    "'idx_rag_sources_type_source_ref')"),
              2);
}

TEST_F(ChatSchema, AVersion1FileGainsTheLaterColumnsAndItsMessagesReadCompleted) {
    {
        // The connection closes at the end of this block, so the migration starts from what is on
        // disk, as at a later start of the program.
        auto connection = open();
        ok(connection.execute_batch(VERSION_1_SCHEMA));
    }
    auto connection = open();
    ok(migrate_rag_chat_db(connection));

    EXPECT_EQ(ok(sqlite::user_version(connection)), 7);
    // The script stored its one message before a status column existed. An old message has to read
    // as completed, or a finished conversation would look unfinished.
    EXPECT_EQ(count(connection, "SELECT COUNT(*) FROM rag_messages WHERE status = 'completed'"), 1);
    EXPECT_EQ(columns(connection, "rag_sources").back(), "ingest_error");
}

TEST_F(ChatSchema, AVersion5FileGainsTheStreamKeyAndAVersion7FileIsLeftAlone) {
    {
        auto connection = open();
        ok(migrate_rag_chat_db(connection));
        // Turns a finished file back into version 5. Its rag_sources table keeps ingest_error,
        // which the step to version 7 adds, so this also shows that the migration gets past a
        // column that is already there.
        ok(
            connection.execute_batch("ALTER TABLE rag_messages DROP COLUMN stream_key; "
                                     "PRAGMA user_version = 5"));
    }
    auto connection = open();
    ok(migrate_rag_chat_db(connection));
    EXPECT_EQ(columns(connection, "rag_messages").back(), "stream_key");

    // At version 7 nothing runs: a table the migrations would create stays missing.
    ok(connection.execute_batch("DROP TABLE rag_chat_sources"));
    ok(migrate_rag_chat_db(connection));
    EXPECT_EQ(count(connection,
                    "SELECT COUNT(*) FROM sqlite_master WHERE name = "
                    "'rag_chat_sources'"),
              0);
}

TEST_F(ChatSchema, AVersion6FileGainsTheSourcesFailureReasonAndKeepsItsRows) {
    {
        auto connection = open();
        ok(migrate_rag_chat_db(connection));
        // The row goes in after the column is dropped, as a version 6 file would hold it: a failed
        // source without a recorded reason.
        ok(connection.execute_batch(
            "ALTER TABLE rag_sources DROP COLUMN ingest_error; PRAGMA user_version = 6; "
            "INSERT INTO rag_sources (name, type, pinned, created_at, ingest_status) "
            "VALUES ('docs', 'folder', 0, 't', 'error')"));
    }
    auto connection = open();
    ok(migrate_rag_chat_db(connection));
    EXPECT_EQ(columns(connection, "rag_sources").back(), "ingest_error");
    // The old row survives with NULL in the new column: the migration makes up no reason for a
    // failure recorded without one.
    EXPECT_EQ(count(connection,
                    "SELECT COUNT(*) FROM rag_sources WHERE ingest_status = 'error' AND "
                    "ingest_error IS NULL"),
              1);
}

TEST_F(ChatSchema, ANegativeVersionFailsAsAnOrdinaryErrorAndChangesNothing) {
    {
        auto connection = open();
        ok(connection.execute_batch("PRAGMA user_version = -1"));
    }
    auto connection = open();
    const auto migrated = migrate_rag_chat_db(connection);

    ASSERT_FALSE(migrated.has_value());
    // user_version is a signed number, so -1 can be stored. Such a file is not newer than the
    // program, so the error must not be reported as too new.
    EXPECT_FALSE(is_rag_chat_database_too_new(migrated.error()));
    EXPECT_EQ(ok(sqlite::user_version(connection)), -1);
    EXPECT_EQ(count(connection, "SELECT COUNT(*) FROM sqlite_master"), 0);
}

TEST_F(ChatSchema, ANewerFileIsTooNewWithTheRunnersErrorAsCause) {
    {
        auto connection = open();
        // One above the current version 7, the smallest number that counts as ahead.
        ok(connection.execute_batch("PRAGMA user_version = 8"));
    }
    auto connection = open();
    const auto migrated = migrate_rag_chat_db(connection);

    ASSERT_FALSE(migrated.has_value());
    EXPECT_TRUE(is_rag_chat_database_too_new(migrated.error()));
    // The outer error says that the file is too new, and next() leads to the migration runner's
    // own error beneath it. Both layers have to be kept: the first is what callers test for, the
    // second holds the precise kind.
    ASSERT_NE(migrated.error().next(), nullptr);
    const auto* cause = downcast<sqlite::MigrationError>(migrated.error().next()->error());
    ASSERT_NE(cause, nullptr);
    EXPECT_EQ(cause->kind(), sqlite::MigrationError::Kind::DatabaseTooFarAhead);
    EXPECT_EQ(ok(sqlite::user_version(connection)), 8);
}

TEST_F(ChatSchema, DuplicateColumnsAreToleratedOtherFailuresAreNot) {
    auto connection = open();
    ok(migrate_rag_chat_db(connection));
    // stream_key exists after the migration, so SQLite refuses this statement as a duplicate
    // column and the helper turns that into success. The missing table below shows that a
    // different failure still comes through.
    ok(add_column_ignoring_duplicate(connection,
                                     "ALTER TABLE rag_messages ADD COLUMN stream_key TEXT"));
    EXPECT_FALSE(add_column_ignoring_duplicate(connection, "ALTER TABLE missing ADD COLUMN x TEXT")
                     .has_value());
}

TEST(ChatStart, UnfinishedIngestionsAndAnswersAreClosedAtTheNextStart) {
    test_support::TempDir data{"razuvod-chat-start"};
    const RagChatSchema schema{[](sqlite::Connection& c) { return migrate_rag_chat_db(c); },
                               [](sqlite::Connection& c) { return reset_interrupted_state(c); }};
    // Stands in for the dialog that start-up can show. It fails the test when called, so neither
    // start may need an answer from the user.
    const auto never_asked = [](const shell::MessageDialogRequest&, rt::OneshotSender<bool>) {
        ADD_FAILURE() << "asked";
    };
    {
        const auto db = ok(init_rag_chat_db(data.path(), schema, never_asked));
        auto connection = ok(db.open());
        // These rows stand for a run that stopped midway: a source still indexing, one answer
        // pending and one streaming. The ready source and the cancelled answer are already final
        // and must come through unchanged.
        ok(connection.execute_batch(R"(
INSERT INTO rag_sources (name, type, created_at, ingest_status) VALUES
  ('a', 'folder', 't', 'indexing'), ('b', 'folder', 't', 'ready');
INSERT INTO rag_chats (title, created_at, updated_at) VALUES ('c', 't', 't');
INSERT INTO rag_messages (chat_id, role, content, created_at, status) VALUES
  (1, 'assistant', '', 't', 'pending'), (1, 'assistant', '', 't', 'streaming'),
  (1, 'assistant', 'x', 't', 'cancelled');
)"));
    }
    // The second start on the same folder finds the rows above and applies the schema's reset
    // function to them.
    const auto db = ok(init_rag_chat_db(data.path(), schema, never_asked));
    auto connection = ok(db.open());

    const auto sources = [&] {
        std::vector<std::string> statuses;
        for (std::int64_t id : {1, 2}) {
            statuses.push_back(ok(get_source_info(connection, id))->ingest_status);
        }
        return statuses;
    }();
    EXPECT_THAT(sources, ElementsAre("interrupted", "ready"));
    std::vector<RagMessageStatus> statuses;
    for (const RagMessage& message : ok(load_messages_for_chat(connection, 1, {}, {}))) {
        statuses.push_back(message.status);
    }
    // Pending and streaming answers both end as failed, since nothing is left running that could
    // finish them. The order is that of insertion.
    EXPECT_THAT(statuses, ElementsAre(RagMessageStatus::Failed, RagMessageStatus::Failed,
                                      RagMessageStatus::Cancelled));
}

}  // namespace
}  // namespace razuvod::app::rag_chat::db
