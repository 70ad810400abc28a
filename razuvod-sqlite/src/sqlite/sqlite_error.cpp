/*
 * Builds the errors of the SQLite layer and writes them out in two forms. Each factory composes
 * its full message up front, so the plain text is just that message. The debug form adds the kind
 * and, for failures reported by SQLite, the result codes.
 */
#include "sqlite/sqlite_error.hpp"

#include <sqlite3.h>

namespace razuvod::sqlite {

SqliteError::SqliteError(Kind kind, int extended_code, std::string message)
    : kind_(kind), extended_code_(extended_code), message_(std::move(message)) {}

SqliteError SqliteError::failure(int extended_code, std::string message) {
    // An empty message is replaced by SQLite's general text for the code, so a failure still says
    // something.
    if (message.empty())
        message = sqlite3_errstr(extended_code);
    return SqliteError(Kind::Failure, extended_code, std::move(message));
}

SqliteError SqliteError::invalid_column_type(int index, std::string name, std::string found_type) {
    // The code is 0 because the mismatch was found while reading a value, not returned by SQLite.
    return SqliteError(Kind::InvalidColumnType, 0,
                       "Invalid column type " + found_type + " at index: " + std::to_string(index) +
                           ", name: " + name);
}

SqliteError SqliteError::conversion_failure(int index, std::string found_type, std::string reason) {
    return SqliteError(Kind::ConversionFailure, 0,
                       "Conversion error from type " + found_type +
                           " at index: " + std::to_string(index) + ", " + reason);
}

SqliteError SqliteError::query_returned_no_rows() {
    return SqliteError(Kind::QueryReturnedNoRows, 0, "Query returned no rows");
}

void SqliteError::write_text(std::string& out) const {
    out += message_;
}

void SqliteError::write_debug(std::string& out) const {
    switch (kind_) {
        case Kind::InvalidColumnType:
        case Kind::ConversionFailure:
            out += kind_ == Kind::InvalidColumnType ? "InvalidColumnType(" : "ConversionFailure(";
            write_quoted(out, message_);
            out += ")";
            return;
        case Kind::QueryReturnedNoRows:
            out += "QueryReturnedNoRows";
            return;
        case Kind::Failure:
            break;
    }
    out += "SqliteFailure(Error { code: ";
    // Names the primary code, the low byte: a unique constraint's 2067 is described as 19, while
    // the full 2067 follows as extended_code.
    out += sqlite3_errstr(code());
    out += ", extended_code: ";
    out += std::to_string(extended_code_);
    out += " }, ";
    write_quoted(out, message_);
    out += ")";
}

}  // namespace razuvod::sqlite
