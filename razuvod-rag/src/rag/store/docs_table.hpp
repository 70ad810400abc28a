#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "error_stack/result.hpp"
#include "sqlite/connection.hpp"

namespace razuvod::rag {

// The vector table of a corpus in SQLite ("vectors/docs.sqlite"):
//     docs(id TEXT PRIMARY KEY, doc_id TEXT NOT NULL, vector BLOB NOT NULL)   f32 × dim, native
//     meta(dim, write_gen, rows, table_id)                                     one row
// Every upsert or delete transaction raises write_gen and keeps rows equal to the row count,
// so a search reads the count without scanning and an index knows whether it is current.
// table_id is a random id given when the table is made: a table made again starts at write_gen
// 0 again, and only the id tells it from the table it replaced.
struct DocsMeta {
    std::int64_t dim = 0;
    std::int64_t write_gen = 0;
    std::int64_t rows = 0;
    // Empty for a table written before tables had an id, until it is next opened for writing.
    std::string table_id;

    // Whether `other` is the same table in the same state; never for a table without an id.
    bool same_state(const DocsMeta& other) const {
        return !table_id.empty() && table_id == other.table_id && write_gen == other.write_gen &&
               rows == other.rows;
    }
};

// Creates the tables when missing, with `dim` and a new id in a new meta row, and gives a table
// without an id its id; a table made for another dimension fails with DimMismatch (expected
// `dim`, got the table's).
Result<DocsMeta> create_docs_table(sqlite::Connection& connection, std::int32_t dim);
Result<bool> docs_table_exists(sqlite::Connection& connection);
// The meta row; SQLite's "no such table" error when the table was never created. A table of
// another dimension than `dim` fails with DimMismatch.
Result<DocsMeta> read_docs_meta(sqlite::Connection& connection, std::int32_t dim);
// Records one write transaction: write_gen + 1, rows + `row_change`.
Result<void> record_docs_write(sqlite::Connection& connection, std::int64_t row_change);

// A vector as the bytes of its BLOB.
std::span<const std::uint8_t> vector_bytes(std::span<const float> vector);
// The `dim` floats of a stored BLOB; a BLOB of another length fails with LengthMismatch naming
// the chunk, and nothing past the BLOB is read.
Result<void> read_vector_bytes(std::span<const std::uint8_t> bytes, std::string_view chunk_id,
                               std::span<float> out);

}  // namespace razuvod::rag
