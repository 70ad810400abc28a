#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "error_stack/result.hpp"
#include "sqlite/statement.hpp"

struct sqlite3;

namespace razuvod::sqlite {

// One open SQLite connection, owned exclusively. Every connection gets the application's
// defaults: extended result codes, a busy time-out of 5000 ms and foreign keys on.
class Connection {
  public:
    static constexpr int BUSY_TIMEOUT_MS = 5000;

    // Opens the file read-write, creating it when missing.
    static Result<Connection> open(const std::filesystem::path& path,
                                   Location where = std::source_location::current());
    // Opens an existing file for reading only.
    static Result<Connection> open_read_only(const std::filesystem::path& path,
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

    // Prepares, binds the values in order, runs to completion; the number of changed rows.
    template <typename... Values>
    Result<int> execute(std::string_view sql, const Values&... values) {
        Statement statement = RZ_TRY(prepare(sql));
        return statement.execute(values...);
    }

    std::int64_t last_insert_rowid() const noexcept;
    sqlite3* handle() const noexcept { return db_; }

  private:
    explicit Connection(sqlite3* db) noexcept : db_(db) {}
    static Result<Connection> open_with(const char* name, int flags, Location where);

    sqlite3* db_ = nullptr;
};

// The stack for a failed SQLite call on this connection: its result code and message.
ErrorStack sqlite_failure(sqlite3* db, int rc, Location where);

}  // namespace razuvod::sqlite
