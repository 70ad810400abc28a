/*
 * Keeps registered speakers in a SQLite database, split over two tables: a sqlite-vec table with
 * the embeddings and an ordinary one with the colours, linked by name. Opening the database
 * migrates it before a store is built around the connection. The public methods only pass on to
 * the free functions and add the caller's location to errors. Functions that change speakers run
 * in a transaction that commits last, so an earlier failure returns without committing and the
 * tables stay in step.
 */
#include "transcript_data/embedding_store/speaker_store.hpp"

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "error/engine_error.hpp"
#include "sqlite/migrations.hpp"
#include "sqlite/statement.hpp"
#include "sqlite/transaction.hpp"
#include "transcript_data/data/random_source.hpp"
#include "transcript_data/embedding_store/embedding_blob.hpp"

namespace razuvod::engine {
namespace {

using sqlite::Blob;
using sqlite::Connection;
using sqlite::Statement;
using sqlite::Transaction;

// sqlite-vec makes `name` a metadata column beside an integer rowid: it is neither unique nor
// the rowid, but it can be updated. speaker_metadata's key keeps names unique.
constexpr std::string_view SPEAKER_SCHEMA_V1 =
    "CREATE VIRTUAL TABLE speaker USING vec0(name TEXT NOT NULL PRIMARY KEY, "
    "embedding float[256])";

// Databases from before colours have speaker rows without a counterpart here, which is why this
// step comes with a fill.
constexpr std::string_view SPEAKER_SCHEMA_V2 =
    "CREATE TABLE IF NOT EXISTS speaker_metadata (name TEXT NOT NULL PRIMARY KEY, color BLOB)";

// A plain INSERT, so a name that already has a row fails on the primary key instead of overwriting
// its colour.
constexpr std::string_view INSERT_METADATA =
    "INSERT INTO speaker_metadata (name, color) VALUES (?, ?)";

Result<void> insert_metadata(Connection& connection, std::string_view name, const SQLColor& color) {
    const auto color_bytes = color.to_blob();
    RZ_TRY(connection.execute(INSERT_METADATA, name, Blob{color_bytes}));
    return {};
}

// Gives every speaker registered before colours existed a colour, each far from those chosen
// before it.
Result<void> fill_colors(Connection& connection, RandomSource& source) {
    // All names are read before the first insert, so no query is halfway through its rows while
    // the same connection writes.
    std::vector<std::string> names;
    Statement select = RZ_TRY(connection.prepare("SELECT name FROM speaker"));
    while (RZ_TRY(select.step())) {
        names.push_back(RZ_TRY(select.text_at(0)));
    }
    std::vector<SQLColor> chosen;
    for (const std::string& name : names) {
        const SQLColor color = SQLColor::random_far_from(chosen, source);
        RZ_TRY(insert_metadata(connection, name, color));
        // Each colour joins the list the next one has to keep away from; without this only chance
        // would keep them apart.
        chosen.push_back(color);
    }
    return {};
}

Result<Connection> open_speaker_database(const std::filesystem::path& path, RandomSource& source) {
    Connection connection = RZ_TRY(Connection::open(path));
    // Set before the migrations because SQLite cannot change the journal mode inside a
    // transaction. TRUNCATE empties the rollback journal after a commit instead of deleting the
    // file.
    RZ_TRY(connection.execute_batch("PRAGMA journal_mode = TRUNCATE"));
    // The order matters: filling the second step reads the speaker table that the first one
    // creates. The lambda holds source by reference, which suffices because the list does not
    // outlive this function.
    const std::array<sqlite::Migration, 2> migrations = {{
        {.sql = SPEAKER_SCHEMA_V1},
        {.sql = SPEAKER_SCHEMA_V2,
         .fill = [&source](Connection& db) { return fill_colors(db, source); }},
    }};
    RZ_TRY(sqlite::migrate(connection, migrations));
    return connection;
}

Result<bool> speaker_exists(Connection& connection, std::string_view name) {
    Statement statement =
        RZ_TRY(connection.prepare("SELECT EXISTS(SELECT 1 FROM speaker WHERE name = ?)"));
    RZ_TRY(statement.bind(1, name));
    // EXISTS gives one row whether or not the name is found, so an unknown name reads as 0 here
    // and not as a missing row.
    RZ_TRY(statement.step_to_row());
    return RZ_TRY(statement.int64_at(0)) != 0;
}

// The existence check runs inside the write transaction: the vec0 table would take a second
// row of the same name.
Result<void> insert_speaker(Connection& connection, std::string_view name,
                            std::span<const float> embedding, const SQLColor& color) {
    Transaction transaction = RZ_TRY(Transaction::begin(connection));
    // A taken name returns before anything is written and without a commit.
    if (RZ_TRY(speaker_exists(connection, name))) {
        return fail(EngineError::speaker_already_exists(std::string(name)));
    }
    // The column is declared as float[256], so a fitting blob has 256 × 4 = 1024 bytes; sqlite-vec
    // refuses a vector of another length.
    const std::vector<std::uint8_t> embedding_bytes = embedding_to_blob(embedding);
    RZ_TRY(connection.execute("INSERT INTO speaker (name, embedding) VALUES (?, ?)", name,
                              Blob{embedding_bytes}));
    // Part of the same transaction, so a speaker never becomes registered without a colour row.
    RZ_TRY(insert_metadata(connection, name, color));
    return transaction.commit();
}

// An unknown name matches no row in either table, and the call still succeeds.
Result<void> delete_speaker(Connection& connection, std::string_view name) {
    Transaction transaction = RZ_TRY(Transaction::begin(connection));
    RZ_TRY(connection.execute("DELETE FROM speaker WHERE name = ?", name));
    RZ_TRY(connection.execute("DELETE FROM speaker_metadata WHERE name = ?", name));
    return transaction.commit();
}

// Only the colour table is touched. An UPDATE for an unknown name changes nothing and is no error,
// so callers who need to know must ask speaker_exists.
Result<void> update_color(Connection& connection, std::string_view name, const SQLColor& color) {
    Transaction transaction = RZ_TRY(Transaction::begin(connection));
    const auto color_bytes = color.to_blob();
    RZ_TRY(connection.execute("UPDATE speaker_metadata SET color = ? WHERE name = ?",
                              Blob{color_bytes}, name));
    return transaction.commit();
}

Result<void> rename_speaker(Connection& connection, std::string_view old_name,
                            std::string_view new_name) {
    Transaction transaction = RZ_TRY(Transaction::begin(connection));
    // This table would accept a new_name that is already taken. The UPDATE of speaker_metadata
    // after it fails on the primary key in that case, and the early return leaves this change
    // uncommitted.
    RZ_TRY(connection.execute("UPDATE speaker SET name = ? WHERE name = ?", new_name, old_name));
    RZ_TRY(connection.execute("UPDATE speaker_metadata SET name = ? WHERE name = ?", new_name,
                              old_name));
    return transaction.commit();
}

Result<SpeakerStoreMetadata> select_metadata(Connection& connection, std::string_view name) {
    Statement statement =
        RZ_TRY(connection.prepare("SELECT color FROM speaker_metadata WHERE name = ?"));
    RZ_TRY(statement.bind(1, name));
    RZ_TRY(statement.step_to_row());
    const SQLColor color = RZ_TRY(SQLColor::from_sql(statement, 0));
    return SpeakerStoreMetadata{.name = std::string(name), .color = color};
}

Result<std::vector<float>> select_embedding(Connection& connection, std::string_view name) {
    Statement statement =
        RZ_TRY(connection.prepare("SELECT embedding FROM speaker WHERE name = ?"));
    RZ_TRY(statement.bind(1, name));
    RZ_TRY(statement.step_to_row());
    // The floats are decoded into a vector of their own, so the result does not depend on the
    // statement, which ends with this function.
    return embedding_from_blob(RZ_TRY(statement.blob_at(0)));
}

// Reads the colour table alone, so no embedding is loaded for the list. SQLite compares names by
// their bytes unless told otherwise, which puts "Zoe" before "anna".
Result<std::vector<SpeakerStoreMetadata>> select_all_metadata(Connection& connection) {
    Statement statement =
        RZ_TRY(connection.prepare("SELECT name, color FROM speaker_metadata ORDER BY name"));
    std::vector<SpeakerStoreMetadata> speakers;
    while (RZ_TRY(statement.step())) {
        SpeakerStoreMetadata speaker;
        speaker.name = RZ_TRY(statement.text_at(0));
        speaker.color = RZ_TRY(SQLColor::from_sql(statement, 1));
        speakers.push_back(std::move(speaker));
    }
    return speakers;
}

}  // namespace

// Uses the random source of the calling thread; the other overload lets the caller supply one, for
// instance to get repeatable colours.
Result<SpeakerStore> SpeakerStore::create(const std::filesystem::path& path, Location where) {
    return create(path, thread_random_source(), where);
}

Result<SpeakerStore> SpeakerStore::create(const std::filesystem::path& path, RandomSource& source,
                                          Location where) {
    // The source serves only to fill in colours during the migration and is not handed to the
    // store, so it need not live longer than this call.
    return SpeakerStore(RZ_TRY_AT(where, open_speaker_database(path, source)));
}

Result<void> SpeakerStore::add_speaker(std::string_view name, std::span<const float> embedding,
                                       const SQLColor& color, Location where) {
    return add_caller(insert_speaker(connection_, name, embedding, color), where);
}

Result<void> SpeakerStore::remove_speaker(std::string_view name, Location where) {
    return add_caller(delete_speaker(connection_, name), where);
}

// Runs outside a transaction, so the answer may be out of date by the next call. add_speaker does
// not depend on it and checks again for itself.
Result<bool> SpeakerStore::is_speaker_exists(std::string_view name, Location where) {
    return add_caller(speaker_exists(connection_, name), where);
}

Result<void> SpeakerStore::set_speaker_color(std::string_view name, const SQLColor& color,
                                             Location where) {
    return add_caller(update_color(connection_, name, color), where);
}

// Both tables are keyed by name, so a rename has to reach both; the embedding and the colour stay
// as they are.
Result<void> SpeakerStore::change_speaker_name(std::string_view old_name, std::string_view new_name,
                                               Location where) {
    return add_caller(rename_speaker(connection_, old_name, new_name), where);
}

Result<SpeakerStoreMetadata> SpeakerStore::get_speaker_metadata(std::string_view name,
                                                                Location where) {
    return add_caller(select_metadata(connection_, name), where);
}

Result<std::vector<float>> SpeakerStore::get_speaker_embedding(std::string_view name,
                                                               Location where) {
    return add_caller(select_embedding(connection_, name), where);
}

Result<std::vector<SpeakerStoreMetadata>> SpeakerStore::get_registered_speakers(Location where) {
    return add_caller(select_all_metadata(connection_), where);
}

}  // namespace razuvod::engine
