#include "sqlite/sqlite_error.hpp"

#include <sqlite3.h>

namespace razuvod::sqlite {

SqliteError::SqliteError(Kind kind, int extended_code, std::string message)
    : kind_(kind), extended_code_(extended_code), message_(std::move(message)) {}

SqliteError SqliteError::failure(int extended_code, std::string message) {
    if (message.empty())
        message = sqlite3_errstr(extended_code);
    return SqliteError(Kind::Failure, extended_code, std::move(message));
}

SqliteError SqliteError::invalid_column_type(int index, std::string name, std::string found_type) {
    return SqliteError(Kind::InvalidColumnType, 0,
                       "Invalid column type " + found_type + " at index: " + std::to_string(index) +
                           ", name: " + name);
}

void SqliteError::write_text(std::string& out) const {
    out += message_;
}

void SqliteError::write_debug(std::string& out) const {
    if (kind_ == Kind::InvalidColumnType) {
        out += "InvalidColumnType(";
        write_quoted(out, message_);
        out += ")";
        return;
    }
    out += "SqliteFailure(Error { code: ";
    out += sqlite3_errstr(code());
    out += ", extended_code: ";
    out += std::to_string(extended_code_);
    out += " }, ";
    write_quoted(out, message_);
    out += ")";
}

}  // namespace razuvod::sqlite
