#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>

#include "error_stack/result.hpp"
#include "sqlite/connection.hpp"

namespace razuvod::app::rag {

// The chat database's handle: the shared path of "rag_chat.db". Every use opens its own
// connection.
struct RagChatDb {
    std::shared_ptr<const std::filesystem::path> path;

    // A new connection on the file (created when missing), foreign keys on; never migrates.
    Result<sqlite::Connection> open(Location where = std::source_location::current()) const;
};

// The path's bytes followed by `suffix`'s: "rag_chat.db" and "-wal" give "rag_chat.db-wal".
std::filesystem::path append_path_suffix(const std::filesystem::path& path,
                                         std::string_view suffix);

// Whether neither `candidate` nor `candidate` with "-wal", "-shm" or "-journal" exists.
bool backup_path_is_free(const std::filesystem::path& candidate);

// Sets aside a database written by a newer version, so a fresh one can take its place: the
// file is renamed to "<database>.backup-too-new-<UTC %Y%m%d%H%M%S>" (with "-1", "-2", … added
// when that name or one of its companions is taken), then its "-wal", "-shm" and "-journal"
// companions that exist follow under the same name. A companion that cannot be moved puts back
// what was moved (a failed undo is logged at warning level) and fails with its error. Logs the
// move at warning level; the main file's new path.
Result<std::filesystem::path> backup_too_new_rag_chat_files(
    const std::filesystem::path& database, Location where = std::source_location::current());
Result<std::filesystem::path> backup_too_new_rag_chat_files(
    const std::filesystem::path& database, std::chrono::system_clock::time_point now,
    Location where = std::source_location::current());

// Moves one file, setting the code on failure; std::filesystem::rename by default.
using RenameFile = std::function<void(const std::filesystem::path& from,
                                      const std::filesystem::path& to, std::error_code& code)>;
Result<std::filesystem::path> backup_too_new_rag_chat_files(
    const std::filesystem::path& database, std::chrono::system_clock::time_point now,
    const RenameFile& rename, Location where = std::source_location::current());

}  // namespace razuvod::app::rag
