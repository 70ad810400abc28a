/*
 * Checks the history store through a real database file: creating and reopening the schema,
 * writing, updating and deleting rows, the steps of a session deletion, and the statistics. The
 * tests act through the store and use a second connection to inspect stored texts or plant values
 * the store would not write. Errors are told apart by their root: an SQLite error with its code, a
 * migration error or an engine error. The fixture gives each test its own folder, so no rows carry
 * over. Two plain tests cover display texts and the JSON lists held in a row.
 */
#include "transcript_data/history/transcript_history_database.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "error/engine_error.hpp"
#include "history_fixture.hpp"
#include "sqlite/migrations.hpp"
#include "sqlite/sqlite_error.hpp"

namespace razuvod::engine {
namespace {

using namespace std::chrono_literals;

// Gives null when the root error is of another type, so callers assert on the pointer before using
// it.
const sqlite::SqliteError* sqlite_root(const ErrorStack& stack) {
    return downcast<sqlite::SqliteError>(stack.error());
}

// Collects the first column of the result alone; a query that needs several values joins them into
// one text with ||.
std::vector<std::string> texts(sqlite::Connection& connection, const std::string& sql) {
    auto statement = connection.prepare(sql);
    std::vector<std::string> out;
    while (statement->step().value()) {
        out.push_back(statement->text_at(0).value());
    }
    return out;
}

// Every field set, the times with fractions and in both seasons' offsets.
TranscriptHistoryEntry full_entry() {
    TranscriptHistoryEntry row;
    row.session_id = "0b7d6c1e-8a7f-4f2a-9c55-1d2e3f405162";
    row.title = "週次定例";
    row.created_at = LocalDateTime::from_instant(utc(2026, 3, 1, 9) + 123ms);
    row.started_at = LocalDateTime::from_instant(utc(2026, 3, 1, 9, 1) + 1us);
    // The first two times fall in winter and this one in summer, so a single row covers both
    // Berlin offsets, and the fractions go down to one nanosecond.
    row.finished_at = LocalDateTime::from_instant(utc(2026, 6, 1, 10) + 1ns);
    // Not derived from the start and finish, which lie three months apart; it just has to come
    // back as written.
    row.duration_seconds = 3540;
    row.speaker_count = 3;
    row.device_count = 2;
    row.segment_count = 120;
    row.data_file_path = "/data/sessions/x/transcript_data.db";
    row.audio_dir_path = "/data/sessions/x/audio";
    row.description = "quarterly";
    row.participants = R"(["山田","Bob"])";
    row.file_size_bytes = 4096;
    row.created_by = "me";
    row.tags = R"(["plan"])";
    row.priority = 2;
    row.session_output_dir = "/home/me/meetings/x";
    row.updated_at = LocalDateTime::from_instant(utc(2026, 6, 1, 10, 5));
    return row;
}

TEST_F(HistoryFixture, ANewFileGetsTheFourMigrationsAndReopensUnchanged) {
    // The first use of the store creates the file and its schema.
    insert(entry("a", utc(2026, 1, 1, 9)));
    {
        sqlite::Connection connection = raw();
        EXPECT_EQ(sqlite::user_version(connection).value(), HISTORY_DATABASE_VERSION);
        // SQLite records WAL mode in the file itself, so a second connection sees what the store
        // has set.
        EXPECT_EQ(texts(connection, "PRAGMA journal_mode"), std::vector<std::string>{"wal"});
        // The columns are compared in table order, in which session_output_dir stands last, after
        // updated_at.
        EXPECT_EQ(texts(connection, "SELECT name FROM pragma_table_info('transcript_history')"),
                  (std::vector<std::string>{"session_id", "title", "created_at", "started_at",
                                            "finished_at", "duration_seconds", "speaker_count",
                                            "device_count", "segment_count", "data_file_path",
                                            "audio_dir_path", "description", "participants",
                                            "file_size_bytes", "created_by", "tags", "priority",
                                            "updated_at", "session_output_dir"}));
        // Names starting with sqlite_ are left out because SQLite makes such objects itself, for
        // instance the automatic index behind a text primary key. The rest are listed in schema
        // order, so the order of creation is checked too.
        EXPECT_EQ(texts(connection,
                        "SELECT type || ' ' || name FROM sqlite_master "
                        "WHERE name NOT LIKE 'sqlite_%' ORDER BY rowid"),
                  (std::vector<std::string>{
                      "table transcript_history",
                      "index idx_transcript_history_created_at",
                      "index idx_transcript_history_started_at",
                      "index idx_transcript_history_finished_at",
                      "index idx_transcript_history_title",
                      "index idx_transcript_history_speaker_count",
                      "index idx_transcript_history_priority",
                      "index idx_transcript_history_updated_at",
                      "table transcript_deletion_intents",
                  }));
        // SQLite keeps the text of a CREATE TABLE statement, SQL comments included, so even a
        // changed comment in the schema would show here.
        const std::string table =
            texts(connection, "SELECT sql FROM sqlite_master WHERE name = 'transcript_history'")
                .at(0);
        EXPECT_NE(table.find("participants TEXT, -- JSON形式\n"), std::string::npos) << table;
        EXPECT_NE(table.find("tags TEXT, -- JSON形式\n"), std::string::npos) << table;
    }
    // Drops the open store, so the next db() call runs new_file() on a path that already exists.
    // It must open that file and keep row "a", not start afresh.
    db_.reset();
    EXPECT_TRUE(db().history_exists("a").value());
}

TEST_F(HistoryFixture, AFileFromANewerSchemaIsRefused) {
    {
        // Opened directly and not through raw(), which would first create the store and bring the
        // file to the current schema. The scope closes the connection before the store tries the
        // file.
        auto connection = sqlite::Connection::open(file());
        ASSERT_TRUE(connection->execute_batch("PRAGMA user_version = 5"));
    }
    auto opened = TranscriptHistoryDatabase::new_file(file());
    ASSERT_FALSE(opened);
    EXPECT_NE(downcast<sqlite::MigrationError>(opened.error().error()), nullptr)
        << opened.error().debug_string();
}

TEST_F(HistoryFixture, ARowIsWrittenAndReadBackFieldForField) {
    const TranscriptHistoryEntry full = full_entry();
    insert(full);
    // Leaves the optional fields unset, so the round trip covers missing values as well as the
    // full row.
    const TranscriptHistoryEntry bare = entry("bare", utc(2026, 1, 1, 9));
    insert(bare);

    EXPECT_EQ(db().get_history(full.session_id).value(), full);
    EXPECT_EQ(db().get_history("bare").value(), bare);
    // An unknown session is a successful read without a row, not an error.
    EXPECT_EQ(db().get_history("missing").value(), std::nullopt);
    EXPECT_TRUE(db().history_exists("bare").value());
    EXPECT_FALSE(db().history_exists("missing").value());

    // The stored texts carry each instant's own offset and only the fraction digits needed.
    sqlite::Connection connection = raw();
    // The four times show three, six, nine and no fraction digits. For example, 09:00 UTC plus 123
    // ms in March is written as 10:00:00.123+01:00.
    EXPECT_EQ(
        texts(connection,
              "SELECT created_at || ' ' || started_at || ' ' || finished_at || ' ' || "
              "updated_at FROM transcript_history WHERE title = '週次定例'"),
        std::vector<std::string>{"2026-03-01T10:00:00.123+01:00 2026-03-01T10:01:00.000001+01:00 "
                                 "2026-06-01T12:00:00.000000001+02:00 2026-06-01T12:05:00+02:00"});

    // Inserting does not replace: a second row with the same session id breaks the primary key.
    auto again = db().insert_history(bare);
    ASSERT_FALSE(again);
    ASSERT_NE(sqlite_root(again.error()), nullptr) << again.error().debug_string();
    EXPECT_EQ(sqlite_root(again.error())->extended_code(), SQLITE_CONSTRAINT_PRIMARYKEY);
}

TEST_F(HistoryFixture, AnUpdateKeepsCreatedAtAndStampsUpdatedAtWithTheTimeOfTheCall) {
    TranscriptHistoryEntry row = full_entry();
    insert(row);

    TranscriptHistoryEntry changed = row;
    changed.title = "renamed";
    // A creation time far from the stored one, so the check below would notice if the update wrote
    // it.
    changed.created_at = LocalDateTime::from_instant(utc(2030, 1, 1, 0));
    // Unset fields must clear the stored values: an update writes the row as passed and does not
    // merge it with the old one.
    changed.started_at.reset();
    changed.participants.reset();
    changed.priority = 0;
    const TranscriptHistoryEntry passed = changed;
    // The times taken around the call bracket the stamp, so no fixed clock is needed. The
    // comparisons include equality because two readings of the clock may be the same.
    const LocalDateTime before = LocalDateTime::now();
    ASSERT_TRUE(db().update_history(changed));
    const LocalDateTime after = LocalDateTime::now();
    EXPECT_EQ(changed, passed);  // the caller's entry is left as it was

    // The first value() unwraps the result of the read, the second the optional row in it.
    const TranscriptHistoryEntry stored = db().get_history(row.session_id).value().value();
    EXPECT_EQ(stored.title, "renamed");
    EXPECT_EQ(stored.created_at, row.created_at);
    EXPECT_EQ(stored.started_at, std::nullopt);
    EXPECT_EQ(stored.participants, std::nullopt);
    EXPECT_GE(stored.updated_at.instant, before.instant);
    EXPECT_LE(stored.updated_at.instant, after.instant);

    // A session without a row: nothing happens, nothing is created.
    ASSERT_TRUE(db().update_history(entry("missing", utc(2026, 1, 1, 9))));
    EXPECT_FALSE(db().history_exists("missing").value());
}

TEST_F(HistoryFixture, ADeletionIntentBlocksDeletionUntilTheDeletionFinishes) {
    insert(entry("s", utc(2026, 1, 1, 9)));
    // The intent starts in the Prepared phase and has no internal session path, so the equality
    // check also covers reading back that missing value.
    const SessionDeletionIntent intent{.session_id = "s",
                                       .output_path = "/out/s",
                                       .staged_output_path = "/out/.razuvod-deleting-s",
                                       .internal_session_path = std::nullopt,
                                       .phase = SessionDeletionPhase::Prepared};
    ASSERT_TRUE(db().insert_deletion_intent(intent));
    EXPECT_EQ(db().get_deletion_intent("s").value(), intent);

    // While an intent exists, a plain deletion is refused with an engine error, and the checks
    // below show that both the history row and the intent are still there.
    auto refused = db().delete_history("s");
    ASSERT_FALSE(refused);
    EXPECT_TRUE(root_is(refused.error(), EngineError::Kind::SessionDeletionInProgress))
        << refused.error().debug_string();
    EXPECT_TRUE(db().history_exists("s").value());
    EXPECT_TRUE(db().get_deletion_intent("s").value().has_value());

    // Steps through the phases that follow Prepared, reading the intent back after each update to
    // see that it was stored.
    for (const SessionDeletionPhase phase :
         {SessionDeletionPhase::Staged, SessionDeletionPhase::OutputDeleted,
          SessionDeletionPhase::FilesDeleted}) {
        ASSERT_TRUE(db().update_deletion_phase("s", phase));
        EXPECT_EQ(db().get_deletion_intent("s").value()->phase, phase);
    }
    // Unlike delete_history(), this succeeds with the intent present and removes the intent
    // together with the history row.
    ASSERT_TRUE(db().finish_session_deletion("s"));
    EXPECT_FALSE(db().history_exists("s").value());
    EXPECT_EQ(db().get_deletion_intent("s").value(), std::nullopt);

    // Missing rows: no error, no effect.
    EXPECT_TRUE(db().delete_history("s"));
    EXPECT_TRUE(db().update_deletion_phase("s", SessionDeletionPhase::Staged));
}

TEST_F(HistoryFixture, IntentsNeedAHistoryRowAndGoWithIt) {
    // No phase is given, so the type's default applies. This intent does carry an internal session
    // path, unlike the one in the test before.
    const SessionDeletionIntent orphan{.session_id = "none",
                                       .output_path = "/out/none",
                                       .staged_output_path = "/out/.razuvod-deleting-none",
                                       .internal_session_path = "/data/sessions/none"};
    auto refused = db().insert_deletion_intent(orphan);
    ASSERT_FALSE(refused);
    ASSERT_NE(sqlite_root(refused.error()), nullptr) << refused.error().debug_string();
    // SQLite checks foreign keys per connection and just when they are switched on, so this code
    // shows that the store's own connection has them on.
    EXPECT_EQ(sqlite_root(refused.error())->extended_code(), SQLITE_CONSTRAINT_FOREIGNKEY);

    insert(entry("s", utc(2026, 1, 1, 9)));
    SessionDeletionIntent intent = orphan;
    intent.session_id = "s";
    // The same intent is accepted once its session has a history row, so the missing row was the
    // reason for the refusal.
    ASSERT_TRUE(db().insert_deletion_intent(intent));
    {
        sqlite::Connection connection = raw();
        // The table accepts this phase, so it is the store that must reject it when reading.
        ASSERT_TRUE(connection.execute(
            "UPDATE transcript_deletion_intents SET phase = 'shredded' WHERE session_id = 's'"));
    }
    auto unknown = db().get_deletion_intent("s");
    ASSERT_FALSE(unknown);
    EXPECT_TRUE(root_is(unknown.error(), EngineError::Kind::InvalidSessionDeletionPhase));
    // The error carries the text it could not read.
    EXPECT_NE(unknown.error().debug_string().find("shredded"), std::string::npos);

    // Removing the history row by any means removes the intent (the foreign key cascades).
    {
        sqlite::Connection connection = raw();
        ASSERT_TRUE(connection.execute("DELETE FROM transcript_history WHERE session_id = 's'"));
    }
    // The intent still held the unreadable phase, so an empty result, where the read above failed,
    // means the row itself is gone.
    EXPECT_EQ(db().get_deletion_intent("s").value(), std::nullopt);
}

TEST_F(HistoryFixture, StatisticsSumTheKnownValues) {
    // In SQL a SUM over no rows is NULL, yet an empty history must give the default statistics and
    // no error.
    EXPECT_EQ(db().get_statistics().value(), TranscriptHistoryStatistics{});

    TranscriptHistoryEntry finished = full_entry();  // 3540 s, 3 speakers, 4096 bytes
    insert(finished);
    // Has no finish, duration or file size, so it adds to the sessions and speakers but leaves the
    // other totals alone.
    TranscriptHistoryEntry open = entry("open", utc(2026, 1, 1, 9));
    open.speaker_count = 2;
    insert(open);
    TranscriptHistoryEntry other = entry("other", utc(2026, 1, 2, 9));
    other.finished_at = other.created_at;
    other.duration_seconds = 60;
    other.file_size_bytes = 1000;
    insert(other);

    // Worked out: 3540 + 60 = 3600 seconds, 3 + 2 = 5 speakers and 4096 + 1000 = 5096 bytes. Two
    // of the three rows have a finish time.
    EXPECT_EQ(db().get_statistics().value(), (TranscriptHistoryStatistics{
                                                 .total_sessions = 3,
                                                 .completed_sessions = 2,
                                                 .total_duration_seconds = 3600,
                                                 .total_speakers = 5,
                                                 .total_file_size_bytes = 5096,
                                             }));
    EXPECT_TRUE(db().optimize());
    EXPECT_EQ(db().get_statistics().value().total_sessions, 3);
}

TEST(TranscriptHistoryStatistics, DisplayTexts) {
    // Hours appear from 3600 seconds on and are not turned into days: 3661 is 1 h, 1 min and 1 s,
    // and 360000 is 100 hours, shown with three digits.
    const std::vector<std::pair<std::int64_t, std::string>> durations = {
        {0, "00:00"},       {59, "00:59"},      {3599, "59:59"},
        {3600, "01:00:00"}, {3661, "01:01:01"}, {360000, "100:00:00"},
    };
    for (const auto& [seconds, text] : durations) {
        EXPECT_EQ(
            TranscriptHistoryStatistics{.total_duration_seconds = seconds}.total_duration_display(),
            text);
    }
    // Units step by 1000, not 1024, and are chosen before rounding: 999999 bytes is still below a
    // megabyte, so its 999.999 KB is shown as 1000.0 KB.
    const std::vector<std::pair<std::int64_t, std::string>> sizes = {
        {0, "0 B"},
        {999, "999 B"},
        {1000, "1.0 KB"},
        {999999, "1000.0 KB"},
        {1000000, "1.0 MB"},
        {999999999, "1000.0 MB"},
        {1000000000, "1.0 GB"},
        {1500000000, "1.5 GB"},
    };
    for (const auto& [bytes, text] : sizes) {
        EXPECT_EQ(
            TranscriptHistoryStatistics{.total_file_size_bytes = bytes}.total_file_size_display(),
            text);
    }
}

TEST(TranscriptHistoryEntry, ParticipantsAndTagsAreReadFromTheirJsonArrays) {
    using Names = std::vector<std::string>;
    // A missing column, text that is not JSON, numbers in place of names, an object and a cut-off
    // array give an empty list, not an error.
    const std::vector<std::pair<std::optional<std::string>, Names>> cases = {
        {R"(["山田","Bob"])", Names{"山田", "Bob"}},
        {R"([])", Names{}},
        {std::nullopt, Names{}},
        {"山田, Bob", Names{}},
        {R"([1,2])", Names{}},
        {R"({"name":"Bob"})", Names{}},
        {R"(["a",)", Names{}},
    };
    for (const auto& [column, names] : cases) {
        TranscriptHistoryEntry row;
        // The same text goes into both columns, since participants and tags must follow the same
        // rules.
        row.participants = column;
        row.tags = column;
        EXPECT_EQ(row.get_participants(), names) << column.value_or("NULL");
        EXPECT_EQ(row.get_tags(), names) << column.value_or("NULL");
    }
}

TEST_F(HistoryFixture, AnUnreadableTimeTextFailsTheReadNamingItsColumn) {
    insert(entry("s", utc(2026, 1, 1, 9)));
    // The start and finish times may be missing, but a text that cannot be read must still fail
    // and not pass for a missing value.
    for (const std::string column : {"created_at", "started_at", "finished_at", "updated_at"}) {
        {
            sqlite::Connection connection = raw();
            // This text has a space in place of the T, and neither seconds nor an offset.
            ASSERT_TRUE(connection.execute_batch("UPDATE transcript_history SET " + column +
                                                 " = '2026-01-01 09:00'"));
        }
        auto read = db().get_history("s");
        ASSERT_FALSE(read) << column;
        const sqlite::SqliteError* error = sqlite_root(read.error());
        ASSERT_NE(error, nullptr) << read.error().debug_string();
        EXPECT_EQ(error->kind(), sqlite::SqliteError::Kind::InvalidColumnType);
        EXPECT_NE(read.error().debug_string().find(column), std::string::npos)
            << read.error().debug_string();
        {
            // Puts a readable time back before the next round, so that one column at a time is bad
            // and the name in the error can be tied to it.
            sqlite::Connection connection = raw();
            ASSERT_TRUE(connection.execute_batch("UPDATE transcript_history SET " + column +
                                                 " = '2026-01-01T09:00:00+01:00'"));
        }
    }
    // With readable times in the four columns the row loads again, so the failures came from the
    // planted text.
    EXPECT_TRUE(db().get_history("s").value().has_value());
}

}  // namespace
}  // namespace razuvod::engine
