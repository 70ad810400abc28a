/*
 * Wraps one prepared statement of SQLite: values go in by parameter index, step moves through the
 * rows, and the column reads take typed values from the current row. SQLite's failure codes become
 * errors that carry the caller's location, with the message context taken from the connection in
 * db_. The statement is owned through stmt_, which is null once moved from or released. A run goes
 * bind, step, read, and reset comes before binding again, which is the order execute keeps.
 */
#include "sqlite/statement.hpp"

#include <sqlite3.h>

#include <utility>

#include "error_stack/intake.hpp"
#include "sqlite/connection.hpp"
#include "sqlite/sqlite_error.hpp"

namespace razuvod::sqlite {

Statement::Statement(Statement&& other) noexcept
    : db_(other.db_), stmt_(std::exchange(other.stmt_, nullptr)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
    // Without this test a self-assignment would finalize the very statement it is about to keep.
    if (this != &other) {
        sqlite3_finalize(stmt_);
        db_ = other.db_;
        stmt_ = std::exchange(other.stmt_, nullptr);
    }
    return *this;
}

Statement::~Statement() {
    // Finalizing a null pointer does nothing, so a moved-from or released object can be destroyed
    // like any other.
    sqlite3_finalize(stmt_);
}

Result<void> Statement::check_bind(int rc, Location where) {
    if (rc != SQLITE_OK)
        return std::unexpected(sqlite_failure(db_, rc, where));
    return {};
}

Result<void> Statement::bind(int index, std::int64_t value, Location where) {
    return check_bind(sqlite3_bind_int64(stmt_, index, value), where);
}

Result<void> Statement::bind(int index, double value, Location where) {
    return check_bind(sqlite3_bind_double(stmt_, index, value), where);
}

Result<void> Statement::bind(int index, std::string_view text, Location where) {
    // An empty view may carry a null pointer, which SQLite would bind as NULL.
    const char* data = text.empty() ? "" : text.data();
    // SQLITE_TRANSIENT makes SQLite copy the bytes before the call returns, so the caller's text
    // may be gone by the time the statement steps. The explicit size means that the view needs no
    // terminating zero.
    return check_bind(
        sqlite3_bind_text64(stmt_, index, data, text.size(), SQLITE_TRANSIENT, SQLITE_UTF8), where);
}

Result<void> Statement::bind(int index, Blob blob, Location where) {
    // A zero-length span may carry a null pointer, which SQLite would bind as NULL.
    static const std::uint8_t empty = 0;
    const void* data = blob.bytes.empty() ? &empty : blob.bytes.data();
    // The bytes are copied here too. The one-byte static is never read, since the size passed with
    // it is 0; it only supplies an address that is not null.
    return check_bind(sqlite3_bind_blob64(stmt_, index, data, blob.bytes.size(), SQLITE_TRANSIENT),
                      where);
}

Result<void> Statement::bind(int index, std::nullptr_t, Location where) {
    return check_bind(sqlite3_bind_null(stmt_, index), where);
}

Result<bool> Statement::step(Location where) {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    return std::unexpected(sqlite_failure(db_, rc, where));
}

Result<void> Statement::step_to_row(Location where) {
    // A step that fails passes its own error on; only a clean end without a row becomes the
    // no-rows error.
    if (!RZ_TRY(step(where))) {
        return std::unexpected(to_error_stack(SqliteError::query_returned_no_rows(), where));
    }
    return {};
}

Result<void> Statement::reset(Location where) {
    // sqlite3_reset repeats the last step's error; the step already reported it.
    sqlite3_reset(stmt_);
    // sqlite3_reset keeps the bound values, so without this call a parameter left unbound in the
    // next run would still hold its old value.
    return check_bind(sqlite3_clear_bindings(stmt_), where);
}

Result<int> Statement::run_to_completion(Location where) {
    // Rows that come out are dropped; only the end or an error stops the loop.
    while (RZ_TRY(step(where))) {
    }
    // SQLite keeps this count per connection, for the latest INSERT, UPDATE or DELETE completed,
    // so it is read before anything else can run.
    return sqlite3_changes(db_);
}

bool Statement::is_null(int column) const noexcept {
    return sqlite3_column_type(stmt_, column) == SQLITE_NULL;
}

std::string_view Statement::column_type_name(int column) const noexcept {
    switch (sqlite3_column_type(stmt_, column)) {
        case SQLITE_INTEGER:
            return "Integer";
        case SQLITE_FLOAT:
            return "Real";
        case SQLITE_TEXT:
            return "Text";
        case SQLITE_BLOB:
            return "Blob";
        default:
            return "Null";
    }
}

std::string Statement::column_name(int column) const {
    const char* name = sqlite3_column_name(stmt_, column);
    // SQLite gives a null name for an index out of range or when memory runs out, and a
    // std::string must not be built from null.
    return name ? name : "";
}

Result<void> Statement::check_not_null(int column, Location where) const {
    if (!is_null(column))
        return {};
    return std::unexpected(to_error_stack(
        SqliteError::invalid_column_type(column, column_name(column), "Null"), where));
}

Result<std::int64_t> Statement::int64_at(int column, Location where) const {
    // A NULL reads as 0: only a 0 needs the type asked (a call that takes the lock again).
    const std::int64_t value = sqlite3_column_int64(stmt_, column);
    if (value == 0) {
        RZ_TRY(check_not_null(column, where));
    }
    return value;
}

Result<double> Statement::double_at(int column, Location where) const {
    RZ_TRY(check_not_null(column, where));
    return sqlite3_column_double(stmt_, column);
}

Result<std::string> Statement::text_at(int column, Location where) const {
    // The view points into SQLite's memory, so the copy below is what lets the result outlive the
    // next step.
    Result<std::string_view> text = text_view_at(column, where);
    if (!text)
        return std::unexpected(std::move(text.error()));
    return std::string(*text);
}

Result<std::string_view> Statement::text_view_at(int column, Location where) const {
    std::optional<std::string_view> text = optional_text_view_at(column);
    if (!text) {
        // No text means that the column is NULL, so this check is sure to fail and to have an
        // error to take.
        return std::unexpected(check_not_null(column, where).error());
    }
    return *text;
}

std::optional<std::string_view> Statement::optional_text_view_at(int column) const noexcept {
    // Each call into SQLite takes the connection's lock: the type is asked only when no text
    // came, to tell a NULL from a value whose conversion gave none.
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
    if (text == nullptr) {
        if (is_null(column)) {
            return std::nullopt;
        }
        return std::string_view();
    }
    // The size is asked after the text, so it counts the bytes of the UTF-8 form just made. It
    // also keeps zero bytes inside the text: 'a', 0, 'b' gives a view of 3, where a search for the
    // terminator would stop at 1.
    return std::string_view(text, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)));
}

std::optional<std::string_view> Statement::mostly_null_text_view_at(int column) const noexcept {
    if (is_null(column)) {
        return std::nullopt;
    }
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
    if (text == nullptr) {
        return std::string_view();
    }
    return std::string_view(text, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)));
}

Result<std::vector<std::uint8_t>> Statement::blob_at(int column, Location where) const {
    const std::span<const std::uint8_t> bytes = RZ_TRY(blob_view_at(column, where));
    return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

Result<std::span<const std::uint8_t>> Statement::blob_view_at(int column, Location where) const {
    RZ_TRY(check_not_null(column, where));
    const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_, column));
    // An empty blob comes back as a null pointer with size 0, which makes a valid empty span. The
    // NULL column has already been turned away above.
    const auto size = static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column));
    return std::span<const std::uint8_t>(data, size);
}

}  // namespace razuvod::sqlite
