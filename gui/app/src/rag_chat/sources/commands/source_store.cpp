/*
 * Holds the SQL behind the source commands, which list, add, pin, mark and delete rows of
 * rag_sources. The functions work on the connection they are handed and report errors at the
 * caller's location. Where a write depends on a check or a second statement, both share a write
 * transaction whose commit comes last, so an early error return never reaches it. Corpus folders
 * are not touched here: delete_source only reports the path, and its caller does the removal.
 */
#include "rag_chat/sources/commands/source_store.hpp"

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "error/error.hpp"
#include "rag_chat/db/queries.hpp"
#include "rag_chat/db/search_pattern.hpp"
#include "rag_chat/db/timestamp.hpp"
#include "rag_chat/db/write_transaction.hpp"
#include "sqlite/like_pattern.hpp"
#include "sqlite/statement.hpp"

namespace razuvod::app::rag_chat::sources {
namespace {

using db::RagSourceType;

// Begins with a space because it is appended straight to the filter. The id settles ties between
// equal created_at values, so the order does not vary between calls.
constexpr std::string_view SOURCE_ORDER = " ORDER BY s.pinned DESC, s.created_at DESC, s.id DESC";

// Picks the sources whose stored path delete_source hands back for removal. Folder must stay out,
// since its path is the folder the user added.
bool is_meeting_record(RagSourceType type) {
    return type == RagSourceType::MeetingRecord || type == RagSourceType::MeetingRecordCollection;
}

constexpr std::string_view FOLDER_ALREADY_ADDED =
    "このフォルダーはすでにソースとして追加されています。";

// The same folder whether or not a path ends in a separator or has "." or ".." steps.
std::filesystem::path folder_key(std::string_view path) {
    // "/a/b/" has no file name after its last separator, so its parent "/a/b" is the key;
    // "/a/./c/../b" gives the same. The work is on the text alone: the disk is not read and links
    // are not followed.
    std::filesystem::path normal = std::filesystem::path(path).lexically_normal();
    return normal.has_filename() ? normal : normal.parent_path();
}

// Whether a folder source already reads the folder at `path`.
Result<bool> has_folder_source(sqlite::Connection& connection, std::string_view path,
                               Location where = std::source_location::current()) {
    // Paths are stored as they were given, so an SQL comparison would miss "/a/b/" against "/a/b".
    // The rows are read and compared by key instead.
    sqlite::Statement statement = RZ_TRY_AT(
        where,
        connection.prepare("SELECT path FROM rag_sources WHERE type = ? AND path IS NOT NULL"));
    RZ_TRY_AT(where, statement.bind_all(db::display_text(RagSourceType::Folder)));
    const std::filesystem::path wanted = folder_key(path);
    while (RZ_TRY_AT(where, statement.step())) {
        if (folder_key(RZ_TRY_AT(where, statement.text_view_at(0))) == wanted) {
            return true;
        }
    }
    return false;
}

}  // namespace

Result<db::RagSourcesListResponse> list_sources(sqlite::Connection& connection,
                                                const SourceListQuery& query, Location where) {
    // A condition that is true for every row, so each optional filter can begin with AND whichever
    // of them are set.
    std::string filter = "WHERE 1=1";
    if (query.type) {
        filter += " AND s.type = ?";
    }
    if (query.pinned) {
        filter += " AND s.pinned = ?";
    }
    const std::optional<std::string> pattern = db::search_pattern(query.search);
    if (pattern) {
        filter += " AND s.name LIKE ?";
        filter += sqlite::LIKE_ESCAPE_CLAUSE;
    }
    sqlite::Statement statement = RZ_TRY_AT(
        where, connection.prepare(db::source_rows_sql(filter + std::string(SOURCE_ORDER))));
    // Values must be bound in the order their clauses were added: type, pinned, then pattern. With
    // only pinned and a search given, pinned is parameter 1 and the pattern is 2.
    int index = 1;
    if (query.type) {
        RZ_TRY_AT(where, statement.bind(index++, db::display_text(*query.type)));
    }
    if (query.pinned) {
        RZ_TRY_AT(where, statement.bind(index++, std::int64_t{*query.pinned ? 1 : 0}));
    }
    if (pattern) {
        RZ_TRY_AT(where, statement.bind(index++, *pattern));
    }
    db::RagSourcesListResponse response;
    while (RZ_TRY_AT(where, statement.step())) {
        response.sources.push_back(
            RZ_TRY_AT(where, db::map_source_row(RZ_TRY_AT(where, db::read_source_row(statement)))));
    }
    response.total = static_cast<std::int64_t>(response.sources.size());
    return response;
}

Result<db::RagSource> create_source(sqlite::Connection& connection,
                                    const db::RagCreateSourceRequest& request, Location where) {
    // The check and the insert in one transaction, so two adds of one folder cannot both pass.
    sqlite::Transaction transaction = RZ_TRY_AT(where, db::begin_write_transaction(connection));
    // A folder request without a path skips the check and is stored with a null path.
    if (request.source_type == RagSourceType::Folder && request.path &&
        RZ_TRY_AT(where, has_folder_source(connection, *request.path))) {
        return fail(Error::display_to_user(std::string(FOLDER_ALREADY_ADDED)), where);
    }
    // Taken once for both the row and the returned record, so the two agree without reading the
    // row back.
    const std::string now = db::now_rfc3339();
    RZ_TRY_AT(where,
              connection.execute("INSERT INTO rag_sources(name, type, path, pinned, "
                                 "created_at, ingest_status) VALUES(?, ?, ?, 0, ?, ?)",
                                 request.name, db::display_text(request.source_type), request.path,
                                 now, db::status_text(db::RagSourceStatus::Idle)));
    const std::int64_t id = connection.last_insert_rowid();
    RZ_TRY_AT(where, transaction.commit());
    return db::RagSource{.id = id,
                         .name = request.name,
                         .source_type = request.source_type,
                         .created_at = now,
                         .ingest_status = db::RagSourceStatus::Idle,
                         .path = request.path};
}

Result<db::RagSource> set_source_pin(sqlite::Connection& connection, std::int64_t source_id,
                                     bool pinned, Location where) {
    // An unknown id matches no row, which SQL does not treat as an error; the load below is what
    // reports it.
    RZ_TRY_AT(where, connection.execute("UPDATE rag_sources SET pinned = ? WHERE id = ?",
                                        std::int64_t{pinned ? 1 : 0}, source_id));
    return RZ_TRY_AT(where, db::load_source_by_id(connection, source_id));
}

Result<db::RagSource> mark_source_reindexing(sqlite::Connection& connection, std::int64_t source_id,
                                             Location where) {
    sqlite::Transaction transaction = RZ_TRY_AT(where, db::begin_write_transaction(connection));
    RZ_TRY_AT(where, connection.execute("UPDATE rag_sources SET ingest_status = ? WHERE id = ?",
                                        db::status_text(db::RagSourceStatus::Indexing), source_id));
    // Loading before the commit means an unknown id returns with nothing committed.
    db::RagSource source = RZ_TRY_AT(where, db::load_source_by_id(connection, source_id));
    RZ_TRY_AT(where, transaction.commit());
    return source;
}

Result<std::optional<std::filesystem::path>> delete_source(sqlite::Connection& connection,
                                                           std::int64_t source_id, Location where) {
    // Read before the deletion, as the path is gone with the row. The inner block ends the
    // statement before the write transaction begins. A missing row is not reported here but by the
    // count of deleted rows below.
    std::optional<std::filesystem::path> cleanup;
    {
        sqlite::Statement statement =
            RZ_TRY_AT(where, connection.prepare("SELECT type, path FROM rag_sources WHERE id = ?"));
        RZ_TRY_AT(where, statement.bind_all(source_id));
        if (RZ_TRY_AT(where, statement.step()) && !statement.is_null(1)) {
            // A kind that does not parse has no corpus to clean up.
            auto type = db::parse_source_type(RZ_TRY_AT(where, statement.text_view_at(0)));
            if (type && is_meeting_record(*type)) {
                cleanup = RZ_TRY_AT(where, statement.text_at(1));
            }
        }
    }
    sqlite::Transaction transaction = RZ_TRY_AT(where, db::begin_write_transaction(connection));
    RZ_TRY_AT(where,
              connection.execute("DELETE FROM rag_chat_sources WHERE source_id = ?", source_id));
    const int deleted =
        RZ_TRY_AT(where, connection.execute("DELETE FROM rag_sources WHERE id = ?", source_id));
    // Returns before the commit, so for an unknown source the removal of chat links is not
    // committed either.
    if (deleted == 0) {
        return fail(Error::source_not_found(), where);
    }
    RZ_TRY_AT(where, transaction.commit());
    return cleanup;
}

}  // namespace razuvod::app::rag_chat::sources
