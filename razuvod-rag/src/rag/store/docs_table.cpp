/*
 * Keeps the two tables behind a vector store, docs for the vectors and meta for a single row
 * describing them. create_docs_table brings the schema up to date and seeds the meta row, then
 * reads it back through read_docs_meta, which also refuses a table of another dimension. Writers
 * change docs and call record_docs_write in the same transaction, so the generation and row count
 * commit or vanish together with the rows. vector_bytes and read_vector_bytes convert between
 * floats and the stored BLOB.
 */
#include "rag/store/docs_table.hpp"

#include <array>
#include <cstring>
#include <string>

#include <fmt/format.h>

#include "rag/error/rag_error.hpp"
#include "sqlite/migrations.hpp"

namespace razuvod::rag {
namespace {

// The first step can be repeated because of IF NOT EXISTS, but ADD COLUMN fails on a column that
// is already there, so the second depends on the migration runner applying it once per file.
// SQLite needs the non-null default to add a NOT NULL column; the UPDATE then replaces it in an
// existing meta row.
constexpr std::array<std::string_view, 2> DOCS_TABLE_MIGRATIONS = {
    "CREATE TABLE IF NOT EXISTS docs ("
    " id TEXT PRIMARY KEY,"
    " doc_id TEXT NOT NULL,"
    " vector BLOB NOT NULL);"
    "CREATE INDEX IF NOT EXISTS idx_docs_doc_id ON docs(doc_id);"
    "CREATE TABLE IF NOT EXISTS meta ("
    " singleton INTEGER PRIMARY KEY CHECK (singleton = 1),"
    " dim INTEGER NOT NULL,"
    " write_gen INTEGER NOT NULL,"
    " rows INTEGER NOT NULL);",
    // The table's identity (DocsMeta::table_id); a table made before it gets one here.
    "ALTER TABLE meta ADD COLUMN table_id TEXT NOT NULL DEFAULT '';"
    "UPDATE meta SET table_id = lower(hex(randomblob(16)));",
};

// Every column, so that a table written before the id column was added reads too: the columns
// in the order the migrations add them (singleton, dim, write_gen, rows, table_id).
Result<DocsMeta> select_meta(sqlite::Connection& connection) {
    // Columns are read by position below: singleton is 0, dim 1, write_gen 2, rows 3 and table_id
    // 4. A migration that adds a column must therefore append it.
    sqlite::Statement statement =
        RZ_TRY(connection.prepare("SELECT * FROM meta WHERE singleton = 1"));
    if (!RZ_TRY(statement.step())) {
        return fail(RagError::config("the vector table has no meta row"));
    }
    DocsMeta meta{.dim = RZ_TRY(statement.int64_at(1)),
                  .write_gen = RZ_TRY(statement.int64_at(2)),
                  .rows = RZ_TRY(statement.int64_at(3)),
                  .table_id = {}};
    // A table from before the second migration ends at column 3. Its id stays empty, and
    // same_state then answers false for it.
    if (statement.column_name(4) == "table_id") {
        meta.table_id = RZ_TRY(statement.text_at(4));
    }
    return meta;
}

Result<DocsMeta> check_dim(DocsMeta meta, std::int32_t dim) {
    if (meta.dim != dim) {
        return fail(RagError::dim_mismatch(static_cast<std::uint64_t>(dim),
                                           static_cast<std::uint64_t>(meta.dim)));
    }
    return meta;
}

}  // namespace

Result<DocsMeta> create_docs_table(sqlite::Connection& connection, std::int32_t dim) {
    RZ_TRY(sqlite::migrate(connection, DOCS_TABLE_MIGRATIONS));
    // The insert names table_id, so it must follow the migrations. On an existing table the
    // conflict clause leaves the stored dim, counters and id alone; the read below then reports a
    // differing dimension.
    RZ_TRY(connection.execute(
        "INSERT INTO meta (singleton, dim, write_gen, rows, table_id) "
        "VALUES (1, ?1, 0, 0, lower(hex(randomblob(16)))) ON CONFLICT(singleton) DO NOTHING",
        static_cast<std::int64_t>(dim)));
    return read_docs_meta(connection, dim);
}

Result<bool> docs_table_exists(sqlite::Connection& connection) {
    sqlite::Statement statement = RZ_TRY(connection.prepare(
        "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name IN ('docs', 'meta')"));
    RZ_TRY(statement.step_to_row());
    // Both tables must be there: docs or meta alone counts 1 and answers false.
    return RZ_TRY(statement.int64_at(0)) == 2;
}

Result<DocsMeta> read_docs_meta(sqlite::Connection& connection, std::int32_t dim) {
    return check_dim(RZ_TRY(select_meta(connection)), dim);
}

Result<void> record_docs_write(sqlite::Connection& connection, std::int64_t row_change) {
    RZ_TRY(connection.execute(
        "UPDATE meta SET write_gen = write_gen + 1, rows = rows + ?1 WHERE singleton = 1",
        row_change));
    return {};
}

// A view, not a copy: the floats must outlive it. A vector of 256 floats gives 1024 bytes in the
// machine's own byte order.
std::span<const std::uint8_t> vector_bytes(std::span<const float> vector) {
    return {reinterpret_cast<const std::uint8_t*>(vector.data()), vector.size_bytes()};
}

Result<void> read_vector_bytes(std::span<const std::uint8_t> bytes, std::string_view chunk_id,
                               std::span<float> out) {
    if (bytes.size() != out.size_bytes()) {
        return fail(RagError::length_mismatch(
            fmt::format("stored vector of chunk '{}' has {} bytes, expected {} ({} floats)",
                        chunk_id, bytes.size(), out.size_bytes(), out.size())));
    }
    // An empty span may hold a null pointer, which memcpy must not be given even for zero bytes.
    // Copying bytes also avoids reading the BLOB through a float pointer it may not be aligned
    // for.
    if (!bytes.empty()) {
        std::memcpy(out.data(), bytes.data(), bytes.size());
    }
    return {};
}

}  // namespace razuvod::rag
