/*
 * Tests how the chat database is opened at start-up: created, migrated, shared between steps, and
 * moved aside when a newer schema wrote it. The first fixture runs the whole opening in a
 * temporary home with a one-version schema and a scripted answer to the question, then inspects
 * the files, rows, questions and log events left behind. The second fixture calls the move itself
 * at a fixed time, so that the stamped names can be compared exactly. Connections are closed
 * before files are compared or copied, since SQLite may keep recent writes in companion files
 * until then.
 */
#include "setup/init_rag_chat_db.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "../settings/settings_test_support.hpp"
#include "error/error.hpp"
#include "log/testing/log_capture.hpp"
#include "one_version_chat_schema.hpp"
#include "rag/rag_chat_db.hpp"
#include "sqlite/migrations.hpp"
#include "testing/ok.hpp"
#include "testing/temp_dir.hpp"

namespace razuvod::app {
namespace {

namespace fs = std::filesystem;
using test_support::ok;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using testing::read_file;
using testing::write_file;

// Serves as the second part of the fixture's schema. It changes only rows still marked
// 'streaming', so finished answers keep their status, and running it again changes nothing.
Result<void> fail_streaming_answers(sqlite::Connection& connection) {
    RZ_TRY(
        connection.execute("UPDATE rag_messages SET status = 'failed' WHERE status = 'streaming'"));
    return {};
}

class InitRagChatDb : public log::testing::LogCaptureTest {
  protected:
    // Asks with the scripted answer; none drops the one-shot unanswered (the dialog closed).
    AskAboutTooNewDatabase ask(std::optional<bool> answer) {
        // The answer is copied into the callback, which may outlive this call, but the fixture is
        // captured by pointer and must outlive the callback.
        return [this, answer](const shell::MessageDialogRequest& question,
                              rt::OneshotSender<bool> reply) {
            // Recorded before the reply, so a question left unanswered is counted as well.
            questions.push_back(question);
            if (answer) {
                (void)reply.send(*answer);
            }
        };
    }

    // The test schema has one migration, so version 1 is the highest it knows and version 2 is
    // refused as too new. IF NOT EXISTS lets a test call this twice on the same file.
    void write_too_new_database() {
        fs::create_directories(data_);
        auto connection = ok(sqlite::Connection::open(database()));
        ok(connection.execute_batch(
            "CREATE TABLE IF NOT EXISTS future (id INTEGER); PRAGMA user_version = 2"));
    }

    // Looks only at the data folder itself, which must exist. Companions moved along with a
    // database carry the same marker in their names and would be counted too.
    std::vector<fs::path> set_aside_files() const {
        std::vector<fs::path> found;
        for (const auto& entry : fs::directory_iterator(data_)) {
            if (entry.path().filename().string().find(".backup-too-new-") != std::string::npos) {
                found.push_back(entry.path());
            }
        }
        return found;
    }

    fs::path database() const { return data_ / "rag_chat.db"; }

    test_support::TempDir home_{"razuvod-chat-db"};
    // Built from home_, so it must stay declared after it. The folder is not created here, which
    // leaves that to the code under test or to the helper that writes a database.
    fs::path data_ = home_.path() / "share" / "razuvod";
    RagChatSchema schema_{testing::migrate_one_version_chat_schema, fail_streaming_answers};
    std::vector<shell::MessageDialogRequest> questions;
};

// Two folder levels are missing at the start. The scripted answer is never used, as the empty list
// of questions shows.
TEST_F(InitRagChatDb, CreatesMissingDataFolderAndReadiesDatabase) {
    const auto db = ok(init_rag_chat_db(data_, schema_, ask(true)));

    EXPECT_EQ(*db.path, database());
    auto connection = ok(db.open());
    EXPECT_EQ(ok(sqlite::user_version(connection)), 1);
    EXPECT_THAT(questions, IsEmpty());
}

// The log is kept between uses while the handle lives, and folded into the file once the last
// connection closes, so the file alone holds everything written.
TEST_F(InitRagChatDb, TheDatabaseLogsAheadAndItsFileHoldsEverythingOnceClosed) {
    const fs::path log = rag::append_path_suffix(database(), "-wal");
    {
        const auto db = ok(init_rag_chat_db(data_, schema_, ask(true)));
        {
            // The statement is declared after its connection and so is destroyed first; both are
            // gone at the end of this block, while the handle lives on.
            auto connection = ok(db.open());
            auto mode = ok(connection.prepare("PRAGMA journal_mode"));
            ASSERT_TRUE(ok(mode.step()));
            EXPECT_EQ(ok(mode.text_at(0)), "wal");
            ok(connection.execute("INSERT INTO rag_messages (status) VALUES ('completed')"));
        }
        // SQLite normally deletes the log when the last connection closes. That it is still here
        // after the block above shows that the handle keeps a connection of its own open.
        EXPECT_TRUE(fs::exists(log));
        // The connection kept open holds no reading back: the log is folded in as it grows.
        const std::string answer(100'000, 'a');
        // The 100 rows of 100,000 bytes come to about 10 MB, so a log that was never folded in
        // would pass the bound below, 6 << 20 = 6,291,456 bytes.
        for (int n = 0; n < 100; ++n) {
            auto connection = ok(db.open());
            ok(connection.execute("INSERT INTO rag_messages (status) VALUES (?)", answer));
        }
        EXPECT_LT(fs::file_size(log), std::uintmax_t{6} << 20);
    }
    // The handle went away with the block above, and its connection with it.
    EXPECT_FALSE(fs::exists(log));
    const fs::path copy = home_.path() / "copy.db";
    // Only the main file is copied. Rows that were still in the log would be missing from the
    // copy.
    fs::copy_file(database(), copy);
    auto connection = ok(sqlite::Connection::open(copy));
    auto statement = ok(connection.prepare("SELECT status FROM rag_messages"));
    ASSERT_TRUE(ok(statement.step()));
    // This row was inserted before the long ones, so a scan in rowid order meets it first.
    EXPECT_EQ(ok(statement.text_at(0)), "completed");
}

// A step takes the connection the step before gave back, unless that one failed or left its
// transaction open: the next step must neither run inside it nor lose its own write to it. A
// temporary table tells the connections apart, as it lives only on its own connection.
TEST_F(InitRagChatDb, StepsShareConnectionsLeftClean) {
    const auto db = ok(init_rag_chat_db(data_, schema_, ask(true)));
    const auto run = [&](std::function<Result<void>(sqlite::Connection&)> step) {
        return db.with_connection(step);
    };
    // Builds a step that marks its connection with a temporary table. The name is joined into the
    // SQL because a table name cannot be a bound parameter; the view is kept in the step, so
    // callers pass literals.
    const auto marked = [&](std::string_view table) {
        return [table](sqlite::Connection& connection) -> Result<void> {
            RZ_TRY(connection.execute_batch("CREATE TEMP TABLE " + std::string(table) + " (x)"));
            return {};
        };
    };
    // Whether the step's connection carries the table, inserting `status` when it does not.
    const auto carries = [&](std::string_view table, std::string_view status) {
        bool found = false;
        ok(run([&](sqlite::Connection& connection) -> Result<void> {
            auto statement =
                RZ_TRY(connection.prepare("SELECT 1 FROM sqlite_temp_schema WHERE name = ?"));
            RZ_TRY(statement.bind_all(std::string(table)));
            found = RZ_TRY(statement.step());
            if (!found) {
                // SQLite returns nonzero here when no explicit transaction is open, so a
                // connection without the mark must also arrive outside one.
                EXPECT_NE(sqlite3_get_autocommit(connection.handle()), 0);
                // This write needs SQLite's single write lock. A transaction abandoned by the step
                // before would still hold it if its connection had stayed open.
                RZ_TRY(connection.execute("INSERT INTO rag_messages (status) VALUES (?)",
                                          std::string(status)));
            }
            return {};
        }));
        return found;
    };
    // Reads through a connection opened for this count, so it sees committed rows only and does
    // not disturb the connections that the steps pass on.
    const auto count = [&](std::string_view status) {
        auto connection = ok(db.open());
        auto statement =
            ok(connection.prepare("SELECT count(*) FROM rag_messages WHERE status = ?"));
        ok(statement.bind_all(std::string(status)));
        EXPECT_TRUE(ok(statement.step()));
        return ok(statement.int64_at(0));
    };

    // The plain case comes first: a step that ends well hands its connection on, so the next step
    // finds the table and '-' is not inserted.
    ok(run(marked("reused")));
    EXPECT_TRUE(carries("reused", "-"));

    // The two ways to spoil a connection are kept apart: the first step succeeds but leaves its
    // transaction open, the second fails with no transaction open.
    const struct Case {
        std::string what;
        std::string spoil;
    } cases[] = {
        {"a transaction left open",
         "BEGIN IMMEDIATE; INSERT INTO rag_messages (status) VALUES ('abandoned')"},
        {"a failure", "SELECT * FROM no_such_table"},
    };
    for (const Case& c : cases) {
        // The result is dropped on purpose, since the second case is meant to fail.
        SCOPED_TRACE(c.what);
        (void)run([&](sqlite::Connection& connection) -> Result<void> {
            // The mark is set before the spoiling, so it would show up in the next step if the
            // connection were passed on. The second round can create the same table again only
            // because the first round's connection is gone.
            RZ_TRY(marked("spoiled")(connection));
            RZ_TRY(connection.execute_batch(c.spoil));
            return {};
        });
        EXPECT_FALSE(carries("spoiled", "kept"));
    }
    // One row from each of the two cases. The abandoned row was never committed, so SQLite rolled
    // it back when its connection closed.
    EXPECT_EQ(count("kept"), 2);
    EXPECT_EQ(count("abandoned"), 0);
}

// Steps running at once never share a connection: each writes in its own transaction.
TEST_F(InitRagChatDb, StepsAtOnceEachHaveTheirOwnConnection) {
    const auto db = ok(init_rag_chat_db(data_, schema_, ask(true)));
    constexpr int THREADS = 4;
    constexpr int STEPS = 25;
    // Counted here and checked after the joins, so the worker threads make no test assertions
    // themselves.
    std::atomic<int> failed = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([&] {
            for (int n = 0; n < STEPS; ++n) {
                auto step = [](sqlite::Connection& connection) -> Result<void> {
                    // BEGIN fails inside an open transaction, so two steps that met on one
                    // connection would show up as failures.
                    RZ_TRY(connection.execute_batch(
                        "BEGIN IMMEDIATE; INSERT INTO rag_messages (status) VALUES ('s'); "
                        "COMMIT"));
                    return {};
                };
                if (!db.with_connection(step)) {
                    ++failed;
                }
            }
        });
    }
    // The threads use the handle and the counter by reference, so they must end before the counter
    // is read and before either goes out of scope.
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(failed.load(), 0);
    auto connection = ok(db.open());
    auto statement = ok(connection.prepare("SELECT count(*) FROM rag_messages"));
    ASSERT_TRUE(ok(statement.step()));
    // 4 threads with 25 steps each must leave 100 rows; fewer would mean a lost write.
    EXPECT_EQ(ok(statement.int64_at(0)), THREADS * STEPS);
}

TEST_F(InitRagChatDb, ResetsInterruptedAnswersOfAnExistingDatabase) {
    // The returned handle is not kept, so its connections are closed before the row is planted and
    // the second opening acts as a fresh start.
    ok(init_rag_chat_db(data_, schema_, ask(true)));
    {
        auto connection = ok(sqlite::Connection::open(database()));
        // Stands for an answer that was being written when the program stopped.
        ok(connection.execute("INSERT INTO rag_messages (status) VALUES ('streaming')"));
    }

    const auto db = ok(init_rag_chat_db(data_, schema_, ask(true)));

    auto connection = ok(db.open());
    auto statement = ok(connection.prepare("SELECT status FROM rag_messages"));
    ASSERT_TRUE(ok(statement.step()));
    EXPECT_EQ(ok(statement.text_at(0)), "failed");
}

TEST_F(InitRagChatDb, QuittingOrClosingTheQuestionLeavesTheFilesAsTheyWere) {
    // An explicit refusal and a reply that never comes must end alike. The second round reuses the
    // file that the first left in place.
    for (const std::optional<bool> answer : {std::optional<bool>(false), std::optional<bool>()}) {
        write_too_new_database();
        const std::string before = read_file(database());
        questions.clear();

        const auto result = init_rag_chat_db(data_, schema_, ask(answer));

        // Both cases come back as the too-new error rather than as a database, which lets the
        // caller tell quitting from other failures.
        ASSERT_FALSE(result.has_value());
        EXPECT_TRUE(is_rag_chat_database_too_new(result.error()));
        ASSERT_EQ(questions.size(), 1U);
        EXPECT_EQ(questions[0], too_new_rag_chat_database_question());
        EXPECT_EQ(read_file(database()), before);
        EXPECT_THAT(set_aside_files(), IsEmpty());
    }
}

TEST_F(InitRagChatDb, SettingAsideMovesTheFileAndReadiesANewOne) {
    write_too_new_database();
    const std::string before = read_file(database());

    const auto db = ok(init_rag_chat_db(data_, schema_, ask(true)));

    const auto moved = set_aside_files();
    // Exactly one match also means that no companion file was moved, as the connection that wrote
    // the database had closed.
    ASSERT_EQ(moved.size(), 1U);
    EXPECT_EQ(read_file(moved[0]), before);
    auto connection = ok(db.open());
    // The new file is at version 1, not the 2 of the file set aside, so it was built by the
    // migration.
    EXPECT_EQ(ok(sqlite::user_version(connection)), 1);
    // The logged path stands in double quotes, and the whole event must match: level, target and
    // text.
    const std::string quoted = "\"" + moved[0].string() + "\"";
    EXPECT_THAT(events(),
                ::testing::Contains(log::testing::CapturedEvent{
                    log::Level::Info, "razuvod_lib::initialize::state",
                    "Reinitialized RAG chat database after moving newer database to " + quoted}));
}

// The answer would be yes if asked, so the empty list proves that the question is kept for the
// too-new error alone. SQLite cannot open a folder as a database, which gives another kind of
// failure.
TEST_F(InitRagChatDb, OtherFailuresAreReturnedWithoutAsking) {
    // A folder where the database file belongs.
    fs::create_directories(database());

    const auto result = init_rag_chat_db(data_, schema_, ask(true));

    ASSERT_FALSE(result.has_value());
    EXPECT_FALSE(is_rag_chat_database_too_new(result.error()));
    EXPECT_THAT(questions, IsEmpty());
}

// The confirming label goes with the answer true, which sets the files aside, and the cancelling
// one with false, which leaves them. Swapping the labels would turn a wish to quit into a move.
TEST_F(InitRagChatDb, QuestionOffersSettingAsideAndQuitting) {
    const auto question = too_new_rag_chat_database_question();
    EXPECT_EQ(question.title, "Razuvod");
    EXPECT_EQ(question.message,
              "RAGチャットDBはより新しいバージョンのRazuvodで作成されているため、このバージョン"
              "では開けません。\n\n退避して初期化すると、現在のRAGチャットデータベース関連ファイ"
              "ルを退避して起動します。終了すると、ファイルを変更せずに終了します。");
    EXPECT_TRUE(question.asks);
    EXPECT_EQ(question.ok_label, "退避して初期化");
    EXPECT_EQ(question.cancel_label, "終了");
}

class BackupTooNewFiles : public ::testing::Test {
  protected:
    test_support::TempDir folder_{"razuvod-chat-backup"};
    fs::path database_ = folder_.path() / "rag_chat.db";
    // 2026-03-04 05:06:07 UTC.
    std::chrono::system_clock::time_point now_ =
        std::chrono::sys_days{std::chrono::year{2026} / 3 / 4} + std::chrono::hours{5} +
        std::chrono::minutes{6} + std::chrono::seconds{7};
};

// The stamp is the UTC time as year, month, day, hour, minute and second without separators:
// 2026-03-04 05:06:07 gives 20260304050607.
TEST_F(BackupTooNewFiles, MovesTheDatabaseAndItsCompanionsUnderOneStampedName) {
    write_file(database_, "main");
    write_file(rag::append_path_suffix(database_, "-wal"), "wal");
    write_file(rag::append_path_suffix(database_, "-journal"), "journal");

    const fs::path backup = ok(rag::backup_too_new_rag_chat_files(database_, now_));

    EXPECT_EQ(backup, folder_.path() / "rag_chat.db.backup-too-new-20260304050607");
    EXPECT_EQ(read_file(backup), "main");
    EXPECT_EQ(read_file(rag::append_path_suffix(backup, "-wal")), "wal");
    EXPECT_EQ(read_file(rag::append_path_suffix(backup, "-journal")), "journal");
    // There was no such companion to move, and none may be made up.
    EXPECT_FALSE(fs::exists(rag::append_path_suffix(backup, "-shm")));
    // Collects whatever lacks the stamped prefix, so an original left behind would be named in the
    // failure.
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(folder_.path())) {
        if (!entry.path().filename().string().starts_with("rag_chat.db.backup-too-new-")) {
            left.push_back(entry.path().filename().string());
        }
    }
    EXPECT_THAT(left, IsEmpty());
}

// A name is usable only if its companions' names are free too. Here the bare stamp is taken, "-1"
// is free but "-1-shm" is not, so "-2" is chosen.
TEST_F(BackupTooNewFiles, TakesTheNextNumberWhenTheNameOrACompanionIsTaken) {
    const fs::path taken = folder_.path() / "rag_chat.db.backup-too-new-20260304050607";
    write_file(taken, "earlier");
    write_file(rag::append_path_suffix(taken, "-1-shm"), "earlier companion");
    write_file(database_, "main");

    const fs::path backup = ok(rag::backup_too_new_rag_chat_files(database_, now_));

    EXPECT_EQ(backup, rag::append_path_suffix(taken, "-2"));
    EXPECT_EQ(read_file(backup), "main");
    EXPECT_EQ(read_file(taken), "earlier");
}

// A log without its database is not worth a backup: the call fails and the log stays under its own
// name.
TEST_F(BackupTooNewFiles, MissingDatabaseFailsAndMovesNothing) {
    write_file(rag::append_path_suffix(database_, "-wal"), "wal");

    EXPECT_FALSE(rag::backup_too_new_rag_chat_files(database_, now_).has_value());
    EXPECT_EQ(read_file(rag::append_path_suffix(database_, "-wal")), "wal");
}

TEST_F(BackupTooNewFiles, ACompanionThatCannotMovePutsBackWhatMoved) {
    write_file(database_, "main");
    write_file(rag::append_path_suffix(database_, "-wal"), "wal");
    write_file(rag::append_path_suffix(database_, "-shm"), "shm");
    // Stands in for the renaming function and reports through the error code, as the non-throwing
    // fs::rename does. It refuses only sources ending in "-shm", so moving the database or its log
    // back still works.
    const auto rename_all_but_shm = [](const fs::path& from, const fs::path& to,
                                       std::error_code& code) {
        if (from.string().ends_with("-shm")) {
            code = std::make_error_code(std::errc::device_or_resource_busy);
            return;
        }
        fs::rename(from, to, code);
    };

    EXPECT_FALSE(
        rag::backup_too_new_rag_chat_files(database_, now_, rename_all_but_shm).has_value());

    EXPECT_EQ(read_file(database_), "main");
    EXPECT_EQ(read_file(rag::append_path_suffix(database_, "-wal")), "wal");
    EXPECT_EQ(read_file(rag::append_path_suffix(database_, "-shm")), "shm");
    // Three files in all means that no stamped copy stayed behind beside the restored originals.
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder_.path())) {
        ++files;
    }
    EXPECT_EQ(files, 3u);
}

}  // namespace
}  // namespace razuvod::app
