/*
 * Exercises the backup a session save makes of its database, through the manager and directly
 * through the cleanup and verification functions. The fixture tests start a session, give it a
 * real or deliberately broken database, save or finish it, and then compare the backups folder
 * with what should be there. Backups are opened read-only and read back row by row, so that a copy
 * is judged by its contents and not only by its presence. A failing backup is followed through the
 * manager to show that finishing the session does not depend on it.
 */
#include "services/transcript_manager/session_backup.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <set>
#include <thread>

#include "../../engine/collected_errors.hpp"
#include "manager_fixture.hpp"
#include "sqlite/connection.hpp"
#include "transcript_data/instance/transcript_instance.hpp"

namespace razuvod::engine {
namespace {

// The iterator gets an error code, so a folder that is missing gives an empty set instead of an
// exception. Being a std::set, the result is sorted, which the set difference below relies on.
std::set<std::string> file_names(const fs::path& folder) {
    std::set<std::string> names;
    std::error_code missing;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder, missing)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

// Ordering by id returns the names in the order the writer added them, which the prefix check
// needs.
std::vector<std::string> device_names(const fs::path& file) {
    sqlite::Connection connection = ok(sqlite::Connection::open_read_only(file));
    sqlite::Statement select = ok(connection.prepare("SELECT name FROM device_info ORDER BY id"));
    std::vector<std::string> names;
    while (ok(select.step())) {
        names.push_back(ok(select.text_at(0)));
    }
    return names;
}

class SessionBackups : public ManagerFixture {
  protected:
    // A started session whose database exists and holds the schema.
    std::string session_with_database() {
        const std::string id = ok(manager().start_session("meeting"));
        ok(TranscriptInstance::create(database(id)));
        return id;
    }
};

TEST_F(SessionBackups, SixSavesKeepTheFiveNewestAndOnlyFilesEndingInDb) {
    const std::string id = session_with_database();
    fs::create_directories(backups(id));
    // Older than any backup, but neither has the extension "db".
    for (const char* name : {"notes.txt", "old.DB"}) {
        write_file(backups(id) / name, "x");
        // Being the oldest files in the folder, these two would be the first to go if the cleanup
        // counted them.
        fs::last_write_time(backups(id) / name,
                            fs::file_time_type::clock::now() - std::chrono::hours(24));
    }

    std::vector<std::string> written;
    for (int save = 0; save < 6; ++save) {
        // The sixth save adds one file and deletes another, so the count stays the same.
        // Subtracting the earlier names from the later ones finds the new file regardless of the
        // deletion.
        const std::set<std::string> before = file_names(backups(id));
        ok(manager().save_session(id));
        std::vector<std::string> added;
        std::ranges::set_difference(file_names(backups(id)), before, std::back_inserter(added));
        // Two saves within one millisecond write two files as well.
        ASSERT_EQ(added.size(), 1u);
        written.push_back(added.front());
    }

    // The names are in save order, so skipping the first of six leaves the five newest.
    std::set<std::string> expected(written.begin() + 1, written.end());
    expected.insert({"notes.txt", "old.DB"});
    EXPECT_EQ(file_names(backups(id)), expected);
    for (const std::string& name : written) {
        EXPECT_TRUE(name.starts_with("transcript_data_")) << name;
    }
}

TEST_F(SessionBackups, ABackupTakenWhileTheSessionIsWrittenHoldsAPrefixOfItsRows) {
    const std::string id = ok(manager().start_session("meeting"));
    TranscriptInstance instance = ok(TranscriptInstance::create(database(id)));
    // Raised only after an insert has returned, so the count never runs ahead of the rows in the
    // database.
    std::atomic<int> committed{0};
    std::atomic<bool> stop{false};
    std::thread writer([&, instance = std::move(instance)]() mutable {
        for (int n = 0; !stop; ++n) {
            ok(instance.add_audio_device_info({.name = "device-" + std::to_string(n)}));
            committed = n + 1;
        }
    });
    // Waiting for 200 rows makes sure the backup starts while the writer is busy and gives a lower
    // bound for the rows it must hold.
    while (committed < 200) {
        std::this_thread::yield();
    }
    // The result is kept and asserted only after the join: a failed ASSERT returns from the test,
    // and destroying a thread that is still joinable ends the process.
    const Result<void> saved = manager().save_session(id);
    stop = true;
    writer.join();
    ASSERT_TRUE(saved) << saved.error().debug_string();

    const std::set<std::string> names = file_names(backups(id));
    ASSERT_EQ(names.size(), 1u) << ::testing::PrintToString(names);
    const fs::path backup = backups(id) / *names.begin();
    ok(verify_sqlite_backup(backup));
    const std::vector<std::string> rows = device_names(backup);
    EXPECT_GE(rows.size(), 200u);
    // Read after the join, the counter is final, so the copy cannot hold more rows than this.
    EXPECT_LE(static_cast<int>(rows.size()), committed.load());
    // Row n must be device n: a gap or a changed order would show a copy mixed from different
    // moments.
    for (std::size_t n = 0; n < rows.size(); ++n) {
        ASSERT_EQ(rows[n], "device-" + std::to_string(n));
    }
}

// The backup fails; the session is still finished and entered in the history, the failure is
// collected and no file of the failed copy is left.
TEST_F(SessionBackups, AFailedBackupStillFinishesTheSession) {
    struct Case {
        const char* name;
        void (*arrange)(const fs::path& database, const fs::path& backups);
    };
    const Case cases[] = {
        {"backups folder cannot be created",
         [](const fs::path&, const fs::path& backups) { write_file(backups, "a file"); }},
        {"copy fails", [](const fs::path& database,
                          const fs::path&) { write_file(database, std::string(8192, 'x')); }},
    };
    testing::CollectedErrors collected;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string id = ok(manager().start_session("meeting"));
        c.arrange(database(id), backups(id));
        // The second case has already put 8192 bytes of junk at this path, which must stay. Only
        // the first case still needs a real database.
        if (!fs::exists(database(id))) {
            ok(TranscriptInstance::create(database(id)));
        }

        const TranscriptSession finished = ok(manager().finish_session(id));

        EXPECT_EQ(manager().get_session(id), nullptr);
        EXPECT_TRUE(finished.finished_at.has_value());
        EXPECT_TRUE(ok(manager().is_session_registered_in_history(id)));
        // In the first case the path is a plain file, so there is no folder to look into.
        if (fs::is_directory(backups(id))) {
            EXPECT_TRUE(file_names(backups(id)).empty());
        }
        // Draining also empties the collector for the next case, which would otherwise count two
        // errors.
        EXPECT_EQ(collected.drain().size(), 1u);
    }
}

// A directory whose name ends in .db is not taken for a backup and survives even when none are
// kept. For the missing folder it is enough that the call returns.
TEST(CleanupOldBackups, KeepingNoneDeletesEveryBackupAndAMissingFolderIsNoError) {
    test_support::TempDir folder{"razuvod-backups"};
    write_file(folder.path() / "a.db", "");
    write_file(folder.path() / "b.db", "");
    fs::create_directories(folder.path() / "folder.db");
    cleanup_old_backups(0, folder.path());
    EXPECT_EQ(file_names(folder.path()), std::set<std::string>{"folder.db"});
    cleanup_old_backups(0, folder.path() / "missing");
}

TEST(VerifySqliteBackup, AFileThatIsNoDatabaseFails) {
    test_support::TempDir folder{"razuvod-backups"};
    write_file(folder.path() / "broken.db", std::string(4096, 'x'));
    EXPECT_FALSE(verify_sqlite_backup(folder.path() / "broken.db"));
}

}  // namespace
}  // namespace razuvod::engine
