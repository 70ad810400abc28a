#include "sqlite/connection.hpp"

#include <sqlite3.h>

#include <string>
#include <utility>

#include "error_stack/intake.hpp"
#include "sqlite/sqlite_error.hpp"

namespace razuvod::sqlite {

ErrorStack sqlite_failure(sqlite3* db, int rc, Location where) {
    std::string message = db ? sqlite3_errmsg(db) : "";
    // The connection's message belongs to its last failing call; for a code that did not come
    // from the connection (no connection yet) fall back to the code's own text.
    if (db && (sqlite3_extended_errcode(db) & 0xFF) != (rc & 0xFF))
        message.clear();
    return to_error_stack(SqliteError::failure(rc, std::move(message)), where);
}

namespace {
constexpr int READ_WRITE_FLAGS = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;

// Debian's SQLite is built to read every name beginning "file:" as a URI, with or without the
// URI open flag; "./" in front keeps such a relative path the file it names.
std::string file_name(const std::filesystem::path& path) {
    const std::string& text = path.native();
    return text.starts_with("file:") ? "./" + text : text;
}
}  // namespace

Result<Connection> Connection::open(const std::filesystem::path& path, Location where) {
    return open(path, OpenOptions{}, where);
}

Result<Connection> Connection::open(const std::filesystem::path& path, const OpenOptions& options,
                                    Location where) {
    return open_with(file_name(path).c_str(), READ_WRITE_FLAGS, options, where);
}

Result<Connection> Connection::open_read_only(const std::filesystem::path& path, Location where) {
    return open_read_only(path, OpenOptions{}, where);
}

Result<Connection> Connection::open_read_only(const std::filesystem::path& path,
                                              const OpenOptions& options, Location where) {
    return open_with(file_name(path).c_str(), SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, options,
                     where);
}

Result<Connection> Connection::open_in_memory(Location where) {
    return open_with(":memory:", READ_WRITE_FLAGS, OpenOptions{}, where);
}

namespace {

Result<void> set_flag(sqlite3* db, int option, bool on, Location where) {
    if (const int rc = sqlite3_db_config(db, option, on ? 1 : 0, nullptr); rc != SQLITE_OK)
        return std::unexpected(sqlite_failure(db, rc, where));
    return {};
}

}  // namespace

Result<Connection> Connection::open_with(const char* name, int flags, const OpenOptions& options,
                                         Location where) {
    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(name, &db, flags, nullptr);
    Connection connection(db);  // closes the handle on every failure below
    if (rc != SQLITE_OK)
        return std::unexpected(sqlite_failure(db, rc, where));
    sqlite3_extended_result_codes(db, 1);
    // Both switches are set before any statement reads the file's schema.
    RZ_TRY(set_flag(db, SQLITE_DBCONFIG_DEFENSIVE, options.defensive, where));
    RZ_TRY(set_flag(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, options.trusted_schema, where));
    const auto timeout = static_cast<int>(options.busy_timeout.count());
    if (const int busy = sqlite3_busy_timeout(db, timeout); busy != SQLITE_OK)
        return std::unexpected(sqlite_failure(db, busy, where));
    RZ_TRY(connection.execute_batch("PRAGMA foreign_keys = ON", where));
    return connection;
}

Connection::Connection(Connection&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), cache_(std::move(other.cache_)) {}

Connection& Connection::operator=(Connection&& other) noexcept {
    if (this != &other) {
        cache_.reset();
        sqlite3_close_v2(db_);
        db_ = std::exchange(other.db_, nullptr);
        cache_ = std::move(other.cache_);
    }
    return *this;
}

Connection::~Connection() {
    cache_.reset();
    sqlite3_close_v2(db_);
}

Result<void> Connection::execute_batch(std::string_view sql, Location where) {
    // sqlite3_exec needs a terminated string.
    const std::string text(sql);
    char* message = nullptr;
    const int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &message);
    sqlite3_free(message);  // the same text stays available through sqlite3_errmsg
    if (rc != SQLITE_OK)
        return std::unexpected(sqlite_failure(db_, rc, where));
    return {};
}

Result<Statement> Connection::prepare(std::string_view sql, Location where) {
    sqlite3_stmt* stmt = nullptr;
    const int rc =
        sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(stmt);
        return std::unexpected(sqlite_failure(db_, rc, where));
    }
    return Statement(db_, stmt);
}

Result<CachedStatement> Connection::prepare_cached(std::string_view sql, Location where) {
    if (!cache_)
        cache_ = std::make_unique<StatementCache>();
    if (sqlite3_stmt* kept = cache_->take(sql))
        return CachedStatement(Statement(db_, kept), *cache_);
    return CachedStatement(RZ_TRY(prepare(sql, where)), *cache_);
}

std::int64_t Connection::last_insert_rowid() const noexcept {
    return sqlite3_last_insert_rowid(db_);
}

int Connection::host_parameter_limit() const noexcept {
    return sqlite3_limit(db_, SQLITE_LIMIT_VARIABLE_NUMBER, -1);
}

}  // namespace razuvod::sqlite
