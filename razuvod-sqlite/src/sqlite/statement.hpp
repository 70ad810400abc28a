#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error_stack/result.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace razuvod::sqlite {

// A BLOB value to bind.
struct Blob {
    std::span<const std::uint8_t> bytes;
};

// One prepared statement. Values are always bound, never spliced into the SQL text.
// Parameter and column indexes follow SQLite: parameters from 1, columns from 0.
class Statement {
  public:
    Statement(sqlite3* db, sqlite3_stmt* stmt) noexcept : db_(db), stmt_(stmt) {}
    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&& other) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement();

    Result<void> bind(int index, std::int64_t value,
                      Location where = std::source_location::current());
    Result<void> bind(int index, int value, Location where = std::source_location::current()) {
        return bind(index, static_cast<std::int64_t>(value), where);
    }
    Result<void> bind(int index, double value, Location where = std::source_location::current());
    Result<void> bind(int index, std::string_view text,
                      Location where = std::source_location::current());
    Result<void> bind(int index, const std::string& text,
                      Location where = std::source_location::current()) {
        return bind(index, std::string_view(text), where);
    }
    Result<void> bind(int index, const char* text,
                      Location where = std::source_location::current()) {
        return bind(index, std::string_view(text), where);
    }
    Result<void> bind(int index, Blob blob, Location where = std::source_location::current());
    Result<void> bind(int index, std::nullptr_t, Location where = std::source_location::current());
    template <typename T>
    Result<void> bind(int index, const std::optional<T>& value,
                      Location where = std::source_location::current()) {
        return value ? bind(index, *value, where) : bind(index, nullptr, where);
    }

    // Binds the values to parameters 1, 2, … in order.
    template <typename... Values>
    Result<void> bind_all(const Values&... values) {
        int index = 0;
        Result<void> result;
        ((result ? (result = bind(++index, values)) : result), ...);
        return result;
    }

    // Advances to the next row: true when a row is available, false when done.
    Result<bool> step(Location where = std::source_location::current());
    // Advances to the next row, which must exist: none fails with QueryReturnedNoRows.
    Result<void> step_to_row(Location where = std::source_location::current());
    // Binds the values, runs to completion and resets; the number of changed rows.
    template <typename... Values>
    Result<int> execute(const Values&... values) {
        RZ_TRY(reset());
        RZ_TRY(bind_all(values...));
        return run_to_completion();
    }
    Result<void> reset(Location where = std::source_location::current());

    // Column reads of the current row. The checked reads fail with an invalid-column-type
    // error when the column is NULL; is_null tells beforehand.
    bool is_null(int column) const noexcept;
    Result<std::int64_t> int64_at(int column,
                                  Location where = std::source_location::current()) const;
    Result<double> double_at(int column, Location where = std::source_location::current()) const;
    Result<std::string> text_at(int column, Location where = std::source_location::current()) const;
    // The same text without a copy, valid until the statement steps or resets.
    Result<std::string_view> text_view_at(int column,
                                          Location where = std::source_location::current()) const;
    // The text of a column that may be NULL, without a copy: none for NULL.
    std::optional<std::string_view> optional_text_view_at(int column) const noexcept;
    // The same for a column that is NULL in most rows: its type is asked first, which takes one
    // call into SQLite for a NULL instead of two (each takes the connection's lock).
    std::optional<std::string_view> mostly_null_text_view_at(int column) const noexcept;
    Result<std::vector<std::uint8_t>> blob_at(
        int column, Location where = std::source_location::current()) const;
    // The same bytes without a copy, valid until the statement steps or resets.
    Result<std::span<const std::uint8_t>> blob_view_at(
        int column, Location where = std::source_location::current()) const;
    // The storage class name of a column: "Integer", "Real", "Text", "Blob" or "Null".
    std::string_view column_type_name(int column) const noexcept;
    // The column's name in the result ("" when SQLite has none).
    std::string column_name(int column) const;

  protected:
    // Hands the prepared statement over to the caller; this one is left empty.
    sqlite3_stmt* release() noexcept { return std::exchange(stmt_, nullptr); }

  private:
    Result<int> run_to_completion(Location where = std::source_location::current());
    Result<void> check_bind(int rc, Location where);
    Result<void> check_not_null(int column, Location where) const;

    sqlite3* db_ = nullptr;
    sqlite3_stmt* stmt_ = nullptr;
};

}  // namespace razuvod::sqlite
