/*
 * Opens the chat database, keeps its idle connections and sets aside a database that is too new.
 * open_rag_chat_db first opens through a handle made from the path alone, switches the journal,
 * then returns a handle whose pool already holds that connection; with_connection takes from the
 * pool and gives back to it. The backup overloads fill in the clock and the rename function in
 * turn and end in one routine that moves the main file and its companions together or tries to
 * restore them.
 */
#include "rag/rag_chat_db.hpp"

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <sqlite3.h>

#include <array>
#include <ctime>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "error_stack/intake.hpp"
#include "foreign/io_error.hpp"
#include "initialize/debug_path.hpp"
#include "log/log.hpp"

namespace razuvod::app::rag {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view TARGET = "razuvod_lib::rag";
// Used both to test a backup name and to move the files, so a name counts as free only when every
// file that may follow has a free target.
constexpr std::array<std::string_view, 3> COMPANION_SUFFIXES = {"-wal", "-shm", "-journal"};

// Fourteen digits with the year first, so backup names sort by time. gmtime_r fills the local
// `utc` instead of the static buffer that gmtime shares between threads.
std::string utc_stamp(std::chrono::system_clock::time_point now) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    std::tm utc{};
    ::gmtime_r(&seconds, &utc);
    return fmt::format("{:%Y%m%d%H%M%S}", utc);
}

fs::path free_backup_path(const fs::path& database, std::chrono::system_clock::time_point now) {
    const fs::path base = append_path_suffix(database, ".backup-too-new-" + utc_stamp(now));
    fs::path candidate = base;
    for (unsigned n = 1; !backup_path_is_free(candidate); ++n) {
        // The number is added to `base`, not to the last candidate, so the third try ends in "-2"
        // and not "-1-2".
        candidate = append_path_suffix(base, fmt::format("-{}", n));
    }
    return candidate;
}

ErrorStack rename_error(std::error_code code, const fs::path& from, const fs::path& to,
                        Location where) {
    return to_error_stack(
        IoError(code, fmt::format("cannot move {} to {}", debug_path(from), debug_path(to))),
        where);
}

}  // namespace

Result<sqlite::Connection> RagChatDb::open(Location where) const {
    return RZ_TRY_AT(
        where, sqlite::Connection::open(
                   *path, sqlite::OpenOptions{.busy_timeout = CHAT_DATABASE_BUSY_TIMEOUT}, where));
}

// SQLite reports autocommit as non-zero outside a transaction. Otherwise the connection is not
// pooled and is destroyed on return.
void RagChatConnections::give_back(std::unique_ptr<sqlite::Connection> connection) {
    // A step that left a transaction open must not hand it to the next one.
    if (sqlite3_get_autocommit(connection->handle()) != 0) {
        idle_.put(std::move(connection));
    }
}

Result<RagChatDb> open_rag_chat_db(std::shared_ptr<const fs::path> path, Location where) {
    sqlite::Connection connection = RZ_TRY_AT(where, RagChatDb(path).open(where));
    // A connection holds its share of the log only once it has read through it.
    RZ_TRY_AT(where, connection.execute_batch("PRAGMA journal_mode = WAL; "
                                              "SELECT count(*) FROM sqlite_schema"));
    auto connections = std::make_shared<RagChatConnections>();
    connections->give_back(std::make_unique<sqlite::Connection>(std::move(connection)));
    return RagChatDb(std::move(path), std::move(connections));
}

fs::path append_path_suffix(const fs::path& path, std::string_view suffix) {
    std::string bytes = path.native();
    // Plain appending keeps the suffix in the file name, where the path operator "/" would begin a
    // new component.
    bytes += suffix;
    return fs::path(std::move(bytes));
}

bool backup_path_is_free(const fs::path& candidate) {
    std::error_code ignored;
    // symlink_status does not follow links, so a dangling symbolic link also counts as taken and
    // is not replaced by the rename.
    if (fs::exists(fs::symlink_status(candidate, ignored))) {
        return false;
    }
    for (std::string_view suffix : COMPANION_SUFFIXES) {
        if (fs::exists(fs::symlink_status(append_path_suffix(candidate, suffix), ignored))) {
            return false;
        }
    }
    return true;
}

Result<fs::path> backup_too_new_rag_chat_files(const fs::path& database, Location where) {
    return backup_too_new_rag_chat_files(database, std::chrono::system_clock::now(), where);
}

Result<fs::path> backup_too_new_rag_chat_files(const fs::path& database,
                                               std::chrono::system_clock::time_point now,
                                               Location where) {
    return backup_too_new_rag_chat_files(
        database, now,
        [](const fs::path& from, const fs::path& to, std::error_code& code) {
            fs::rename(from, to, code);
        },
        where);
}

Result<fs::path> backup_too_new_rag_chat_files(const fs::path& database,
                                               std::chrono::system_clock::time_point now,
                                               const RenameFile& rename, Location where) {
    const fs::path backup = free_backup_path(database, now);
    std::error_code code;
    // The main file goes first: if it cannot be moved, nothing has changed yet and there is
    // nothing to undo.
    rename(database, backup, code);
    if (code) {
        return std::unexpected(rename_error(code, database, backup, where));
    }
    // Pairs of old and new path in the order moved, which the undo loop walks backwards.
    std::vector<std::pair<fs::path, fs::path>> moved = {{database, backup}};
    for (std::string_view suffix : COMPANION_SUFFIXES) {
        // A "-wal" file may hold commits not yet in the main file, so leaving it behind could lose
        // them, and a fresh database at the old path would find a log that is not its own.
        const fs::path companion = append_path_suffix(database, suffix);
        if (!fs::exists(fs::symlink_status(companion, code))) {
            continue;
        }
        const fs::path target = append_path_suffix(backup, suffix);
        rename(companion, target, code);
        if (!code) {
            moved.emplace_back(companion, target);
            continue;
        }
        // Half a database is worse than a refused start: put everything back, newest first.
        for (auto undo = moved.rbegin(); undo != moved.rend(); ++undo) {
            // If "-shm" fails after the main file and "-wal" have moved, "-wal" goes back first
            // and the main file second. Each undo has its own code, so a failed one neither stops
            // the rest nor replaces the error returned below.
            std::error_code undo_code;
            rename(undo->second, undo->first, undo_code);
            if (undo_code) {
                RZ_WARN(TARGET,
                        log::Fields{{"original_path", undo->first.string()},
                                    {"backup_path", undo->second.string()},
                                    {"error", undo_code.message()}},
                        "Failed to roll back RAG chat database backup");
            }
        }
        return std::unexpected(rename_error(code, companion, target, where));
    }
    RZ_WARN(TARGET, "RAG chat database was created by a newer Razuvod version; moved it to {}",
            debug_path(backup));
    return backup;
}

}  // namespace razuvod::app::rag
