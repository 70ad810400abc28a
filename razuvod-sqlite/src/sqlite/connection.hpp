#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string_view>

#include "error_stack/result.hpp"
#include "sqlite/statement.hpp"
#include "sqlite/statement_cache.hpp"

struct sqlite3;

namespace razuvod::sqlite {

// How a connection is set up when it opens.
struct OpenOptions {
    static constexpr std::chrono::milliseconds DEFAULT_BUSY_TIMEOUT{5000};

    // How long a statement waits for another connection's lock before failing busy.
    std::chrono::milliseconds busy_timeout = DEFAULT_BUSY_TIMEOUT;
    // Refuses writes that can corrupt the file (writable_schema, direct shadow-table writes).
    bool defensive = false;
    // Whether functions and virtual tables named by the file's own schema (views, triggers,
    // defaults) may run; off for a file that may come from elsewhere.
    bool trusted_schema = true;

    // For a file that lies among the user's documents and may have been written by anyone.
    static constexpr OpenOptions untrusted_file() {
        return OpenOptions{.defensive = true, .trusted_schema = false};
    }
};

// One open SQLite connection, owned exclusively. Every connection gets extended result codes,
// foreign keys on and its options' busy time-out, defensive setting and schema trust.
class Connection {
  public:
    static constexpr int BUSY_TIMEOUT_MS =
        static_cast<int>(OpenOptions::DEFAULT_BUSY_TIMEOUT.count());

    // Opens the file read-write, creating it when missing. The name is a plain file name:
    // one beginning "file:" is not read as a URI.
    static Result<Connection> open(const std::filesystem::path& path,
                                   Location where = std::source_location::current());
    static Result<Connection> open(const std::filesystem::path& path, const OpenOptions& options,
                                   Location where = std::source_location::current());
    // Opens an existing file for reading only.
    static Result<Connection> open_read_only(const std::filesystem::path& path,
                                             Location where = std::source_location::current());
    static Result<Connection> open_read_only(const std::filesystem::path& path,
                                             const OpenOptions& options,
                                             Location where = std::source_location::current());
    static Result<Connection> open_in_memory(Location where = std::source_location::current());

    Connection(Connection&& other) noexcept;
    Connection& operator=(Connection&& other) noexcept;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection();

    // Runs one or more statements that take no values (schema scripts, pragmas).
    Result<void> execute_batch(std::string_view sql,
                               Location where = std::source_location::current());
    Result<Statement> prepare(std::string_view sql,
                              Location where = std::source_location::current());
    // The same, through the connection's cache of recent statements: a text prepared before
    // on this connection is reset and run again instead of being parsed again. For the
    // queries a connection kept between commands runs again and again.
    Result<CachedStatement> prepare_cached(std::string_view sql,
                                           Location where = std::source_location::current());

    // Prepares, binds the values in order, runs to completion; the number of changed rows.
    template <typename... Values>
    Result<int> execute(std::string_view sql, const Values&... values) {
        Statement statement = RZ_TRY(prepare(sql));
        return statement.execute(values...);
    }

    std::int64_t last_insert_rowid() const noexcept;
    // The most host parameters one statement may have on this connection.
    int host_parameter_limit() const noexcept;
    sqlite3* handle() const noexcept { return db_; }

  private:
    explicit Connection(sqlite3* db) noexcept : db_(db) {}
    static Result<Connection> open_with(const char* name, int flags, const OpenOptions& options,
                                        Location where);

    sqlite3* db_ = nullptr;
    // Made on first use; its statements are finalized before the connection closes.
    std::unique_ptr<StatementCache> cache_;
};

// The stack for a failed SQLite call on this connection: its result code and message.
ErrorStack sqlite_failure(sqlite3* db, int rc, Location where);

}  // namespace razuvod::sqlite
