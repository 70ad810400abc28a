#pragma once

#include <string>

#include "error_stack/error_object.hpp"

namespace razuvod::sqlite {

// A failure reported by SQLite or by this layer's reading of a value.
class SqliteError final : public ErrorObject {
  public:
    enum class Kind {
        // SQLite returned an error code.
        Failure,
        // A column held a storage class the reader cannot take (NULL where a value is needed).
        InvalidColumnType,
        // A column held a value of the right storage class that does not make the wanted type.
        ConversionFailure,
        // A query expected to give a row gave none.
        QueryReturnedNoRows,
    };

    // From a result code and the connection's message (the message may be empty).
    static SqliteError failure(int extended_code, std::string message);
    static SqliteError invalid_column_type(int index, std::string name, std::string found_type);
    // "Conversion error from type {found_type} at index: {index}, {reason}"
    static SqliteError conversion_failure(int index, std::string found_type, std::string reason);
    static SqliteError query_returned_no_rows();

    Kind kind() const noexcept { return kind_; }
    // The primary and extended result codes (SQLITE_CONSTRAINT / SQLITE_CONSTRAINT_UNIQUE);
    // zero for the kinds this layer finds itself.
    int code() const noexcept { return extended_code_ & 0xFF; }
    int extended_code() const noexcept { return extended_code_; }
    const std::string& message() const noexcept { return message_; }

    void write_text(std::string& out) const override;
    void write_debug(std::string& out) const override;

  private:
    SqliteError(Kind kind, int extended_code, std::string message);

    Kind kind_;
    int extended_code_;
    std::string message_;
};

}  // namespace razuvod::sqlite
