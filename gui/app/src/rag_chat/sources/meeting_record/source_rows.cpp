/*
 * Finds or creates the database rows behind meeting-record sources and sets them to idle ahead of
 * an ingestion. Both public functions look a row up by type and reference, update or insert it,
 * and read it back so that the caller gets the stored values. They differ in the path: a session's
 * existing row keeps its own, while the collection's row takes the given root.
 */
#include "rag_chat/sources/meeting_record/source_rows.hpp"

#include <optional>
#include <string>

#include "rag_chat/db/queries.hpp"
#include "rag_chat/db/timestamp.hpp"
#include "rag_chat/db/write_transaction.hpp"
#include "rag_chat/sources/meeting_record/roots.hpp"
#include "sqlite/statement.hpp"
#include "utf8/path_text.hpp"

namespace razuvod::app::rag_chat::sources::meeting_record {
namespace {

namespace fs = std::filesystem;
using db::RagSourceType;
using utf8::path_text;

// The placeholders stand for name, type, path, creation time, status and reference, in that order;
// insert_source must bind them the same way. New rows start unpinned.
constexpr std::string_view INSERT_SQL =
    "INSERT INTO rag_sources(name, type, path, pinned, created_at, ingest_status, source_ref) "
    "VALUES(?, ?, ?, 0, ?, ?, ?)";

Result<std::optional<std::int64_t>> find_source(sqlite::Connection& connection, RagSourceType type,
                                                std::string_view source_ref) {
    sqlite::Statement statement = RZ_TRY(
        connection.prepare("SELECT id FROM rag_sources WHERE type = ? AND source_ref = ? LIMIT 1"));
    RZ_TRY(statement.bind_all(db::display_text(type), source_ref));
    // No row is a normal answer, not an error: it tells the caller to insert.
    if (!RZ_TRY(statement.step())) {
        return std::nullopt;
    }
    return RZ_TRY(statement.int64_at(0));
}

Result<std::int64_t> insert_source(sqlite::Connection& connection, std::string_view name,
                                   RagSourceType type, const fs::path& root,
                                   std::string_view source_ref) {
    RZ_TRY(connection.execute(INSERT_SQL, name, db::display_text(type), path_text(root),
                              db::now_rfc3339(), db::status_text(db::RagSourceStatus::Idle),
                              source_ref));
    // The row id belongs to the connection's latest insert, so it has to be read before another
    // insert runs on it.
    return connection.last_insert_rowid();
}

}  // namespace

Result<PreparedSource> prepare_meeting_record_source(sqlite::Connection& connection,
                                                     std::string_view session_id,
                                                     std::string_view name, const fs::path& root,
                                                     Location where) {
    // Opened before the lookup, so that the choice between update and insert and the write itself
    // belong to one transaction. Every failure below returns before the commit.
    sqlite::Transaction transaction = RZ_TRY_AT(where, db::begin_write_transaction(connection));
    const std::optional<std::int64_t> existing =
        RZ_TRY_AT(where, find_source(connection, RagSourceType::MeetingRecord, session_id));
    std::int64_t id = 0;
    fs::path ingest_root = root;
    if (existing) {
        id = *existing;
        // The row must be read before the update: meeting_record_ingest_root decides by the old
        // status. Read afterwards, the status would be idle, and an interrupted or failed source
        // would never move off its hexadecimal folder.
        const db::RagSource source = RZ_TRY_AT(where, db::load_source_by_id(connection, id));
        ingest_root = RZ_TRY_AT(
            where, meeting_record_ingest_root(source.path, source.ingest_status, session_id));
        // The path is left as it is, so the returned root can differ from the path in the returned
        // source when the ingestion is to use the sibling folder.
        RZ_TRY_AT(where, connection.execute(
                             "UPDATE rag_sources SET name = ?, ingest_status = ? WHERE id = ?",
                             name, db::status_text(db::RagSourceStatus::Idle), id));
    } else {
        id = RZ_TRY_AT(
            where, insert_source(connection, name, RagSourceType::MeetingRecord, root, session_id));
    }
    // Loaded again because the copy read above still has the old name and status.
    db::RagSource source = RZ_TRY_AT(where, db::load_source_by_id(connection, id));
    RZ_TRY_AT(where, transaction.commit());
    return PreparedSource{std::move(source), std::move(ingest_root)};
}

Result<db::RagSource> prepare_meeting_record_collection_source(sqlite::Connection& connection,
                                                               const fs::path& root,
                                                               Location where) {
    const std::optional<std::int64_t> existing = RZ_TRY_AT(
        where,
        find_source(connection, RagSourceType::MeetingRecordCollection, COLLECTION_SOURCE_REF));
    std::int64_t id = 0;
    if (existing) {
        id = *existing;
        // Here the path is overwritten, so the collection follows the given root even if its row
        // was stored with another one.
        RZ_TRY_AT(where, connection.execute("UPDATE rag_sources SET name = ?, path = ?, "
                                            "ingest_status = ?, source_ref = ? WHERE id = ?",
                                            COLLECTION_SOURCE_NAME, path_text(root),
                                            db::status_text(db::RagSourceStatus::Idle),
                                            COLLECTION_SOURCE_REF, id));
    } else {
        id = RZ_TRY_AT(where, insert_source(connection, COLLECTION_SOURCE_NAME,
                                            RagSourceType::MeetingRecordCollection, root,
                                            COLLECTION_SOURCE_REF));
    }
    return RZ_TRY_AT(where, db::load_source_by_id(connection, id));
}

}  // namespace razuvod::app::rag_chat::sources::meeting_record
