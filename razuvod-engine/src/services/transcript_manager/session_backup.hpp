#pragma once

#include <cstdint>
#include <filesystem>

#include "error_stack/result.hpp"

namespace razuvod::engine {

// Copies the session database at `database` (an existing file) with SQLite's online backup into
// a new file "{stem}_{%Y%m%d_%H%M%S_%3f}.db" in the "backups" folder beside it, checks the copy
// with "PRAGMA quick_check" and then keeps only the `keep` newest backups. Two backups within
// one millisecond get distinct files (the second one numbered). A copy or check that fails
// removes its file, so no broken backup stays behind.
Result<void> backup_session_database(const std::filesystem::path& database, std::uint32_t keep,
                                     Location where = std::source_location::current());

// Opens the file read-only and succeeds when the first row of "PRAGMA quick_check" is "ok";
// otherwise DatabaseBackupIntegrityCheckFailed.
Result<void> verify_sqlite_backup(const std::filesystem::path& path,
                                  Location where = std::source_location::current());

// Deletes all but the `keep` newest backups in the folder: the regular files (following
// symbolic links) whose extension is exactly "db", newest first by modification time, equal
// times newest first by name (the names carry the time of the backup). Entries that cannot be
// read, a folder that cannot be listed and failed deletions are passed over; a listing that
// fails partway prunes among the entries read so far.
void cleanup_old_backups(std::uint32_t keep, const std::filesystem::path& folder);

}  // namespace razuvod::engine
