/*
 * Makes a checked copy of a session database in a "backups" folder beside it and prunes older
 * copies. backup_session_database sets the order: create a new file, copy the pages through
 * SQLite's backup interface, close both connections, check the copy, then prune. A failure while
 * writing or checking removes the new file and returns before any pruning, so the earlier backups
 * remain. Pruning reports no errors to the caller.
 */
#include "services/transcript_manager/session_backup.hpp"

#include <fmt/format.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <system_error>
#include <vector>

#include "error/engine_error.hpp"
#include "error_stack/intake.hpp"
#include "foreign/io_error.hpp"
#include "sqlite/connection.hpp"
#include "util/file/unique_file_path.hpp"
#include "util/time/local_date_time.hpp"

namespace razuvod::engine {
namespace {

namespace fs = std::filesystem;

constexpr int PAGES_PER_STEP = 100;

// "{stem}_%Y%m%d_%H%M%S_%3f.db" for the local time now.
fs::path backup_file_name(const fs::path& database) {
    const LocalDateTime now = LocalDateTime::now();
    // Flooring keeps the remainder within 0 to 999 ms, and one clock reading serves both parts of
    // the name: 14:05:09.042 ends it in "_140509_042.db".
    const auto since_second = now.instant - std::chrono::floor<std::chrono::seconds>(now.instant);
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(since_second);
    return fmt::format("{}_{}_{:03}.db", database.stem().string(),
                       format_local(now, "%Y%m%d_%H%M%S"), millis.count());
}

// Copies the main schema of `source` into `target` in steps, without pausing between them.
Result<void> copy_database(const sqlite::Connection& source, const sqlite::Connection& target,
                           Location where = std::source_location::current()) {
    sqlite3_backup* backup = sqlite3_backup_init(target.handle(), "main", source.handle(), "main");
    if (backup == nullptr) {
        return std::unexpected(sqlite::sqlite_failure(
            target.handle(), sqlite3_extended_errcode(target.handle()), where));
    }
    int step = SQLITE_OK;
    // SQLITE_OK means pages remain: a source of 250 pages takes steps of 100, 100 and 50, the last
    // answering SQLITE_DONE. A busy or locked database also ends the loop; it is not retried.
    while (step == SQLITE_OK) {
        step = sqlite3_backup_step(backup, PAGES_PER_STEP);
    }
    // Needed after a failed step as well, since it releases the backup object.
    const int finished = sqlite3_backup_finish(backup);
    if (step == SQLITE_DONE) {
        if (finished != SQLITE_OK) {
            return std::unexpected(sqlite::sqlite_failure(target.handle(), finished, where));
        }
        return {};
    }
    // The low byte is the primary code, so extended ones match too: SQLITE_BUSY_SNAPSHOT, 517,
    // gives 5. Finish does not report busy or locked as an error, so the step's own code is passed
    // on.
    if ((step & 0xFF) == SQLITE_BUSY || (step & 0xFF) == SQLITE_LOCKED) {
        return std::unexpected(sqlite::sqlite_failure(nullptr, step, where));
    }
    return std::unexpected(
        sqlite::sqlite_failure(target.handle(), finished != SQLITE_OK ? finished : step, where));
}

// Copies into the created file and checks the copy; both connections are closed before the
// check.
Result<void> write_backup(const fs::path& database, const fs::path& backup, Location where) {
    {
        const sqlite::Connection source =
            RZ_TRY_AT(where, sqlite::Connection::open_read_only(database));
        sqlite::Connection target = RZ_TRY_AT(where, sqlite::Connection::open(backup));
        RZ_TRY_AT(where, copy_database(source, target));
        // The copy carries the session database's WAL mode, with which the read-only check
        // would leave "-wal" and "-shm" files beside every backup; one file suffices.
        RZ_TRY_AT(where, target.execute_batch("PRAGMA journal_mode = DELETE"));
    }
    RZ_TRY_AT(where, verify_sqlite_backup(backup));
    return {};
}

struct BackupCandidate {
    fs::path path;
    fs::file_time_type modified;
};

}  // namespace

Result<void> backup_session_database(const fs::path& database, std::uint32_t keep, Location where) {
    if (!database.has_parent_path()) {
        return std::unexpected(to_error_stack(EngineError::no_parent(database.string()), where));
    }
    const fs::path folder = database.parent_path() / "backups";
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) {
        return std::unexpected(to_error_stack(IoError(error), where));
    }
    const fs::path backup =
        RZ_TRY_AT(where, create_unique_file(folder / backup_file_name(database)));
    // A partial ".db" left behind would count among the newest in later pruning and push out a
    // good backup. An error from the removal is dropped in favour of the one that led to it.
    if (Result<void> written = write_backup(database, backup, where); !written) {
        std::error_code ignored;
        fs::remove(backup, ignored);
        return written;
    }
    // Runs last so that the new backup counts towards `keep`: with 3 kept and 3 already there, the
    // oldest goes.
    cleanup_old_backups(keep, folder);
    return {};
}

Result<void> verify_sqlite_backup(const fs::path& path, Location where) {
    sqlite::Connection connection = RZ_TRY_AT(where, sqlite::Connection::open_read_only(path));
    sqlite::Statement check = RZ_TRY_AT(where, connection.prepare("PRAGMA quick_check"));
    RZ_TRY_AT(where, check.step_to_row());
    const std::string answer = RZ_TRY_AT(where, check.text_at(0));
    // An intact database answers with the single row "ok"; otherwise the rows describe problems,
    // so the first one decides.
    if (answer != "ok") {
        return std::unexpected(
            to_error_stack(EngineError::database_backup_integrity_check_failed(), where));
    }
    return {};
}

void cleanup_old_backups(std::uint32_t keep, const fs::path& folder) {
    std::error_code error;
    fs::directory_iterator listing(folder, error);
    if (error) {
        return;
    }
    // The error_code increment, as the range-for's would throw on a read error. A listing cut
    // short prunes among the backups seen, which never removes one of the `keep` newest.
    std::vector<BackupCandidate> backups;
    for (; !error && listing != fs::directory_iterator(); listing.increment(error)) {
        const fs::directory_entry& entry = *listing;
        std::error_code entry_error;
        // The ".db" files here count together whatever their stem, so databases in one folder
        // share the `keep`.
        if (!entry.is_regular_file(entry_error) || entry_error ||
            entry.path().extension() != ".db") {
            continue;
        }
        const fs::file_time_type modified = fs::last_write_time(entry.path(), entry_error);
        if (!entry_error) {
            backups.push_back({entry.path(), modified});
        }
    }
    // Newest first; equal times fall back to the name, whose timestamp puts the later backup of
    // one database first.
    std::ranges::sort(backups, [](const BackupCandidate& a, const BackupCandidate& b) {
        if (a.modified != b.modified) {
            return a.modified > b.modified;
        }
        return a.path.filename() > b.path.filename();
    });
    // With `keep` 2 and 5 backups, indices 2 to 4 are removed; with `keep` 0 the newest goes too.
    // A failed removal does not stop the rest.
    for (std::size_t i = keep; i < backups.size(); ++i) {
        fs::remove(backups[i].path, error);
    }
}

}  // namespace razuvod::engine
