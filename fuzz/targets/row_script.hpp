#pragma once

// The two input forms of the database targets, on a database file our own code made. Bit 1 of
// an input's first byte picks the form of the rest:
//
// Rows (bit 1 clear): a small script of rows that the target inserts with plain SQLite into a
// fresh database our own code made. Mutations thus reach our row decoding (wrong types, wrong
// blob sizes, NULLs, huge or negative numbers, a wrong schema version) instead of stopping at
// SQLite's page checks. One row per line, its fields split by '|':
//   <table>|<value>|<value>...   a row of that table (any table of the fresh database);
//                                missing values are NULL, extra ones are dropped
//   version|<value>              the schema version (PRAGMA user_version) to leave in the file
// A value is i<integer>, r<real>, t<text>, x<hex bytes>, z<length> (a BLOB of zeros, at most
// 1 MiB) or n (NULL); anything else is text.
//
// Patches (bit 1 set): changes to the bytes of a database file our code made and filled with a
// few rows, each a 3-byte big-endian offset (modulo the file's size), a length byte and that
// many bytes.
#include <sqlite3.h>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "fuzz_support.hpp"
#include "scratch_folder.hpp"

namespace razuvod::fuzz {

struct ZeroBlob {
    int length = 0;
};
using Value = std::variant<std::nullptr_t, std::int64_t, double, std::string,
                           std::vector<std::uint8_t>, ZeroBlob>;

inline constexpr int MAX_ZERO_BLOB = 1 << 20;

// A fresh database made by our own code: its file's bytes, the bytes after a few rows were
// inserted (the file the patch form changes), and its tables' column counts.
struct Template {
    std::string file_name;
    std::string bytes;
    std::string populated;
    std::map<std::string, int, std::less<>> columns;
};

inline int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

inline Value parse_value(std::string_view field) {
    if (field.empty()) return std::string();
    const std::string_view rest = field.substr(1);
    switch (field[0]) {
    case 'i': {
        std::int64_t value = 0;
        const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
        return error == std::errc() && end == rest.data() + rest.size() ? Value(value) : Value(nullptr);
    }
    case 'r': {
        double value = 0;
        const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
        return error == std::errc() ? Value(value) : Value(nullptr);
    }
    case 't':
        return std::string(rest);
    case 'x': {
        std::vector<std::uint8_t> bytes;
        for (std::size_t i = 0; i + 1 < rest.size(); i += 2) {
            const int high = hex_digit(rest[i]);
            const int low = hex_digit(rest[i + 1]);
            if (high < 0 || low < 0) break;
            bytes.push_back(static_cast<std::uint8_t>(high * 16 + low));
        }
        return bytes;
    }
    case 'z': {
        int length = 0;
        std::from_chars(rest.data(), rest.data() + rest.size(), length);
        return ZeroBlob{std::clamp(length, 0, MAX_ZERO_BLOB)};
    }
    case 'n':
        return nullptr;
    default:
        return std::string(field);
    }
}

inline std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    for (;;) {
        const std::size_t at = text.find(separator);
        parts.push_back(text.substr(0, at));
        if (at == std::string_view::npos) return parts;
        text.remove_prefix(at + 1);
    }
}

inline void bind_value(sqlite3_stmt* statement, int index, const Value& value) {
    struct Binder {
        sqlite3_stmt* statement;
        int index;
        int operator()(std::nullptr_t) const { return sqlite3_bind_null(statement, index); }
        int operator()(std::int64_t v) const { return sqlite3_bind_int64(statement, index, v); }
        int operator()(double v) const { return sqlite3_bind_double(statement, index, v); }
        int operator()(const std::string& v) const {
            return sqlite3_bind_text(statement, index, v.data(), static_cast<int>(v.size()),
                                     SQLITE_TRANSIENT);
        }
        int operator()(const std::vector<std::uint8_t>& v) const {
            return sqlite3_bind_blob(statement, index, v.data(), static_cast<int>(v.size()),
                                     SQLITE_TRANSIENT);
        }
        int operator()(ZeroBlob v) const { return sqlite3_bind_zeroblob(statement, index, v.length); }
    };
    if (std::visit(Binder{statement, index}, value) != SQLITE_OK) fail("a value does not bind");
}

inline sqlite3* open_plain(const std::filesystem::path& path) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        fail("the fresh database does not open");
    }
    return db;
}

// Runs the script's rows on the database at `path`. A row the schema refuses (a NOT NULL
// column, a vec0 check) is left out, as another program could not have written it either.
inline void run(sqlite3* db, const std::string& sql) {
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
        fail("a statement on the fresh database failed");
    }
}

inline void insert_rows(const std::filesystem::path& path, const Template& fresh, std::string_view script) {
    sqlite3* db = open_plain(path);
    run(db, "PRAGMA synchronous = OFF; BEGIN");
    std::optional<std::int64_t> version;
    for (const std::string_view line : split(script, '\n')) {
        const std::vector<std::string_view> fields = split(line, '|');
        if (fields[0] == "version") {
            const Value value = fields.size() > 1 ? parse_value(fields[1]) : Value(nullptr);
            if (const auto* number = std::get_if<std::int64_t>(&value)) version = *number;
            continue;
        }
        const auto table = fresh.columns.find(fields[0]);
        if (table == fresh.columns.end()) continue;
        std::string sql = "INSERT INTO \"" + table->first + "\" VALUES (";
        for (int i = 0; i < table->second; ++i) sql += i == 0 ? "?" : ", ?";
        sql += ")";
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
            fail("an insert into a table of the fresh database does not prepare");
        }
        for (int i = 0; i < table->second; ++i) {
            const std::size_t field = static_cast<std::size_t>(i) + 1;
            bind_value(statement, i + 1, field < fields.size() ? parse_value(fields[field]) : Value(nullptr));
        }
        (void)sqlite3_step(statement);  // a row the schema refuses is left out
        sqlite3_finalize(statement);
    }
    if (version) run(db, "PRAGMA user_version = " + std::to_string(*version));
    run(db, "COMMIT");
    if (sqlite3_close(db) != SQLITE_OK) fail("the database does not close");
}

inline std::string file_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// `bytes` with the input's patches applied.
inline std::string patched(std::string bytes, const std::uint8_t* data, std::size_t size) {
    std::size_t at = 0;
    while (at + 4 <= size && !bytes.empty()) {
        std::size_t offset = (std::size_t{data[at]} << 16U) | (std::size_t{data[at + 1]} << 8U) | data[at + 2];
        const std::size_t length = std::min<std::size_t>(data[at + 3], size - at - 4);
        at += 4;
        for (std::size_t i = 0; i < length; ++i) {
            bytes[(offset + i) % bytes.size()] = static_cast<char>(data[at + i]);
        }
        at += length;
    }
    return bytes;
}

// The template of the database our code made at `path`: its tables and its bytes, before and
// after `rows` are inserted.
inline Template describe_fresh(const std::filesystem::path& path, std::string_view rows) {
    Template fresh{.file_name = path.filename().string(), .bytes = {}, .populated = {}, .columns = {}};
    sqlite3* db = open_plain(path);
    sqlite3_stmt* tables = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT name FROM sqlite_schema WHERE type = 'table'", -1, &tables,
                           nullptr) != SQLITE_OK) {
        fail("the fresh database's tables cannot be listed");
    }
    while (sqlite3_step(tables) == SQLITE_ROW) {
        const std::string name = reinterpret_cast<const char*>(sqlite3_column_text(tables, 0));
        sqlite3_stmt* probe = nullptr;
        if (sqlite3_prepare_v2(db, ("SELECT * FROM \"" + name + "\"").c_str(), -1, &probe,
                               nullptr) == SQLITE_OK) {
            fresh.columns[name] = sqlite3_column_count(probe);
        }
        sqlite3_finalize(probe);
    }
    sqlite3_finalize(tables);
    if (sqlite3_close(db) != SQLITE_OK) fail("the fresh database does not close");
    fresh.bytes = file_bytes(path);
    if (fresh.bytes.empty() || fresh.columns.empty()) fail("the fresh database is empty");
    insert_rows(path, fresh, rows);
    fresh.populated = file_bytes(path);
    return fresh;
}

// The database file of one input (the bytes after its first byte `form`): the template's
// populated file with the input's patches (bit 1 set), or its fresh file with the input's rows.
inline std::filesystem::path input_database(const ScratchFolder& scratch, const Template& fresh,
                                            std::uint8_t form, const std::uint8_t* data,
                                            std::size_t size) {
    scratch.clear();
    if ((form & 2U) != 0) {
        const std::string bytes = patched(fresh.populated, data, size);
        return scratch.write(fresh.file_name, reinterpret_cast<const std::uint8_t*>(bytes.data()),
                             bytes.size());
    }
    const std::filesystem::path path = scratch.write(
        fresh.file_name, reinterpret_cast<const std::uint8_t*>(fresh.bytes.data()),
        fresh.bytes.size());
    insert_rows(path, fresh, as_text(data, size));
    return path;
}

}  // namespace razuvod::fuzz
