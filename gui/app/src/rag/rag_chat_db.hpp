#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>
#include <type_traits>
#include <utility>

#include "error_stack/result.hpp"
#include "rag/sync/idle_pool.hpp"
#include "sqlite/connection.hpp"

namespace razuvod::app::rag {

// Connections of the chat database left open between its steps, so that a step need not open
// one: a new connection reads the schema again and syncs the folder at its first commit. Shared
// by every copy of a handle; any thread may take and give back.
class RagChatConnections {
  public:
    // The most idle connections kept.
    static constexpr std::size_t MOST_IDLE = 4;

    // An idle connection, the one given back last; none when all are in use.
    std::unique_ptr<sqlite::Connection> take() { return idle_.take(); }
    // Keeps `connection` for a later step, unless MOST_IDLE are kept already or it is still
    // inside a transaction; otherwise it is closed.
    void give_back(std::unique_ptr<sqlite::Connection> connection);

  private:
    ::razuvod::rag::IdlePool<sqlite::Connection> idle_{MOST_IDLE};
};

// How long a statement of the chat database waits for another connection's lock before it fails
// "database is locked": as long as a person waits for a message to be sent or a chat deleted
// (the writes themselves are short). SQLite does not queue its waiters, so with many writers on
// a loaded machine one may miss the lock for seconds while the others take it in turn.
inline constexpr std::chrono::milliseconds CHAT_DATABASE_BUSY_TIMEOUT{30000};

// The chat database's handle: the shared path of "rag_chat.db" and, on the handle of the
// readied database, its connections.
struct RagChatDb {
    RagChatDb() = default;
    // A handle made from a path alone, or with the connections of the readied database.
    explicit(false) RagChatDb(std::shared_ptr<const std::filesystem::path> path,
                              std::shared_ptr<RagChatConnections> connections = nullptr)
        : path(std::move(path)), connections(std::move(connections)) {}

    std::shared_ptr<const std::filesystem::path> path;
    // Absent on a handle made from a path alone, whose steps each open their own connection.
    std::shared_ptr<RagChatConnections> connections;

    // A new connection on the file (created when missing), foreign keys on, waiting up to
    // CHAT_DATABASE_BUSY_TIMEOUT for a lock; never migrates.
    Result<sqlite::Connection> open(Location where = std::source_location::current()) const;

    // `work(connection)` on an idle connection, or a new one; the connection is given back
    // when the work succeeds. The work's Result is returned.
    template <class F>
    auto with_connection(F& work) const -> std::invoke_result_t<F&, sqlite::Connection&> {
        std::unique_ptr<sqlite::Connection> connection;
        if (connections) {
            connection = connections->take();
        }
        if (!connection) {
            connection = std::make_unique<sqlite::Connection>(RZ_TRY(open()));
        }
        auto result = work(*connection);
        if (connections && result) {
            connections->give_back(std::move(connection));
        }
        return result;
    }
};

// The handle of the readied database at `path`: its journal switched to write-ahead logging
// (the mode is kept in the file; a file system that cannot share memory for the log keeps the
// rollback journal), the connection that switched it kept idle. While a connection stays open
// the log stays between steps, rather than being folded in, synced and removed each time the
// only connection closes. Every place that moves the file moves its "-wal" and "-shm" files
// with it.
Result<RagChatDb> open_rag_chat_db(std::shared_ptr<const std::filesystem::path> path,
                                   Location where = std::source_location::current());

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
