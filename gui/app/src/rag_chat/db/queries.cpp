/*
 * Reads chats, messages and sources from SQLite into records, and inserts the empty row of a
 * pending answer. The reads prepare a statement, bind it, step it and take columns by position, so
 * a select list and its reader must change together. A source passes through two stages:
 * read_source_row copies the columns, then map_source_row parses their texts and consults the
 * corpus on disk. load_chat joins the chat row with the results of load_sources_for_chat and
 * load_messages_for_chat. No transaction is opened here, so a caller that needs several reads to
 * agree must hold one itself.
 */
#include "rag_chat/db/queries.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include "error/error.hpp"
#include "json/read_text.hpp"
#include "json/record_form.hpp"
#include "json/verbatim_form.hpp"
#include "log/log.hpp"
#include "rag/corpus/corpus_layout.hpp"
#include "rag/corpus/ingest_report_files.hpp"

namespace razuvod::app::rag_chat::db {
namespace {

constexpr std::string_view CHAT_DB_LOG_TARGET = "razuvod_lib::rag_chat::db";

// read_message_row reads these columns as positions 0 to 9. The text ends inside its WHERE clause
// so that load_messages_for_chat can append a further condition, the order and the limit.
constexpr std::string_view MESSAGES_SQL =
    "SELECT id, role, content, created_at, source_ids_json, attached_transcript_histories_json, "
    "attached_images_json, references_json, status, stream_key FROM rag_messages WHERE chat_id = ?";

// The column order is shared with SOURCES_FOR_CHAT_SQL and read_source_row. The count is a
// subquery, not a join, so a source that belongs to no chat still gives a row, with a count of 0.
constexpr std::string_view SOURCE_ROWS_SQL = R"(
SELECT
  s.id,
  s.name,
  s.type,
  s.path,
  s.pinned,
  s.created_at,
  s.ingest_status,
  s.source_ref,
  (SELECT COUNT(*) FROM rag_chat_sources cs WHERE cs.source_id = s.id) AS chat_count,
  s.ingest_error
FROM rag_sources s
)";

// The join narrows the rows to one chat, while the subquery counts links under its own alias: a
// source linked to chats 1, 2 and 3 and loaded for chat 1 still has chat_count 3. The primary key
// of rag_chat_sources keeps the join from repeating a source.
constexpr std::string_view SOURCES_FOR_CHAT_SQL = R"(
SELECT
  s.id,
  s.name,
  s.type,
  s.path,
  s.pinned,
  s.created_at,
  s.ingest_status,
  s.source_ref,
  (SELECT COUNT(*) FROM rag_chat_sources cs2 WHERE cs2.source_id = s.id) AS chat_count,
  s.ingest_error
FROM rag_sources s
JOIN rag_chat_sources cs ON cs.source_id = s.id
WHERE cs.chat_id = ?
ORDER BY s.pinned DESC, s.created_at DESC, s.id DESC)";

// Makes an owned copy, because SQLite's column text is valid only until the statement moves on or
// is reset. NULL becomes none and stays distinct from an empty text.
std::optional<std::string> optional_text_at(const sqlite::Statement& row, int column) {
    if (const std::optional<std::string_view> text = row.optional_text_view_at(column)) {
        return std::string(*text);
    }
    return std::nullopt;
}

// Reads a message column's value from its text into `out`; none for NULL and for a text that
// is not the value: a damaged column must not hide the rest of its message.
template <class T>
void read_json_column(const std::optional<std::string_view>& text, std::optional<T>& out) {
    // The value is built inside `out` and filled there, which spares a move. A failed read may
    // leave it half filled, hence the reset; for NULL nothing is built, and the reset just clears
    // what `out` held.
    if (!text || !json::read_text_into(*text, out.emplace())) {
        out.reset();
    }
}

// Reads the row into its place in the list: a message is not moved on its way there.
Result<void> read_message_row(const sqlite::Statement& row, RagMessage& message) {
    // RZ_TRY leaves at the first failing column, so on an error the message is partly filled and
    // the caller must drop it.
    message.id = RZ_TRY(row.int64_at(0));
    message.role = parse_stored_role(RZ_TRY(row.text_view_at(1)));
    message.content = RZ_TRY(row.text_view_at(2));
    message.created_at = RZ_TRY(row.text_view_at(3));
    read_json_column(row.optional_text_view_at(4), message.source_ids);
    // Attachments are rare, and a key is held only while an answer streams.
    read_json_column(row.mostly_null_text_view_at(5), message.attached_transcript_histories);
    read_json_column(row.mostly_null_text_view_at(6), message.attached_images);
    read_json_column(row.optional_text_view_at(7), message.references);
    message.status = parse_stored_status(RZ_TRY(row.text_view_at(8)));
    // NULL leaves the field as it was, which relies on the caller passing a fresh message, as both
    // paths of load_messages_for_chat do.
    if (const std::optional<std::string_view> key = row.mostly_null_text_view_at(9)) {
        message.stream_key = std::string(*key);
    }
    return {};
}

}  // namespace

// Serves both source select lists. It copies values without judging them: the kind stays a text
// and `pinned` an integer until map_source_row. The row owns its texts, so it may outlive the
// statement's next step.
Result<SourceRow> read_source_row(const sqlite::Statement& row) {
    return SourceRow{.id = RZ_TRY(row.int64_at(0)),
                     .name = RZ_TRY(row.text_at(1)),
                     .kind = RZ_TRY(row.text_at(2)),
                     .path = optional_text_at(row, 3),
                     .pinned = RZ_TRY(row.int64_at(4)),
                     .created_at = RZ_TRY(row.text_at(5)),
                     .ingest_status = optional_text_at(row, 6),
                     .source_ref = optional_text_at(row, 7),
                     .chat_count = RZ_TRY(row.int64_at(8)),
                     .ingest_error = optional_text_at(row, 9)};
}

// The fixed part ends with a line break, so `rest` can start right at its keyword, as in "WHERE
// s.id = ?". It must use the alias `s` and leave values to bound parameters, since it is appended
// as it stands.
std::string source_rows_sql(std::string_view rest) {
    return std::string(SOURCE_ROWS_SQL) + std::string(rest);
}

namespace {

// Shared by the two get_source_info functions, whose select lists agree in columns 0 to 2. A
// missing source is a success holding none, not an error.
Result<std::optional<SourceInfo>> read_source_info(sqlite::Connection& connection,
                                                   std::string_view sql, std::int64_t source_id,
                                                   bool with_ref) {
    sqlite::Statement statement = RZ_TRY(connection.prepare(sql));
    RZ_TRY(statement.bind_all(source_id));
    if (!RZ_TRY(statement.step())) {
        return std::nullopt;
    }
    SourceInfo info{.kind = RZ_TRY(statement.text_at(0)),
                    .ingest_status = RZ_TRY(statement.text_at(1)),
                    .path = optional_text_at(statement, 2)};
    // Column 3 exists only in the longer select list, so the flag must match the SQL passed with
    // it; otherwise the read would be out of range.
    if (with_ref) {
        info.source_ref = optional_text_at(statement, 3);
    }
    return info;
}

// The kinds for which map_source_row asks whether the index is outdated; audio, video and camera
// sources skip that check.
bool has_corpus(RagSourceType type) {
    return type == RagSourceType::Folder || type == RagSourceType::MeetingRecord ||
           type == RagSourceType::MeetingRecordCollection;
}

}  // namespace

Result<bool> chat_exists(sqlite::Connection& connection, std::int64_t chat_id, Location where) {
    sqlite::Statement statement =
        RZ_TRY_AT(where, connection.prepare("SELECT id FROM rag_chats WHERE id = ? LIMIT 1"));
    RZ_TRY_AT(where, statement.bind_all(chat_id));
    // Whether a row came back is the whole answer, so the selected id is not read.
    return RZ_TRY_AT(where, statement.step());
}

Result<RagChat> load_chat(sqlite::Connection& connection, std::int64_t chat_id, Location where) {
    sqlite::CachedStatement statement = RZ_TRY_AT(
        where, connection.prepare_cached(
                   "SELECT id, title, created_at, updated_at FROM rag_chats WHERE id = ?"));
    RZ_TRY_AT(where, statement.bind_all(chat_id));
    // The chat row is checked before the lists, because for an unknown id both lists would simply
    // come back empty and a missing chat would look like an empty one.
    if (!RZ_TRY_AT(where, statement.step())) {
        return fail(Error::session_not_found(), where);
    }
    RagChat chat{.id = RZ_TRY_AT(where, statement.int64_at(0)),
                 .title = RZ_TRY_AT(where, statement.text_at(1)),
                 .created_at = RZ_TRY_AT(where, statement.text_at(2)),
                 .updated_at = RZ_TRY_AT(where, statement.text_at(3))};
    // A source with an unknown kind text fails the whole chat here, while a damaged JSON column in
    // a message costs only that column.
    chat.sources = RZ_TRY_AT(where, load_sources_for_chat(connection, chat_id));
    chat.messages = RZ_TRY_AT(
        where, load_messages_for_chat(connection, chat_id, CHAT_MESSAGE_LIMIT, std::nullopt));
    return chat;
}

// Selects in descending order so that LIMIT keeps the newest rows, then returns them ascending.
// With ids 1 to 5, `before` 4 and `limit` 2, the rows arrive as 3, 2 and the result is 2, 3.
Result<std::vector<RagMessage>> load_messages_for_chat(sqlite::Connection& connection,
                                                       std::int64_t chat_id,
                                                       std::optional<std::int64_t> limit,
                                                       std::optional<std::int64_t> before,
                                                       Location where) {
    // The two options give four possible SQL texts, with values left as placeholders, so the
    // statement cache sees few distinct texts however many pages are read.
    std::string sql(MESSAGES_SQL);
    if (before) {
        sql += " AND id < ?";
    }
    sql += " ORDER BY id DESC";
    if (limit) {
        sql += " LIMIT ?";
    }
    sqlite::CachedStatement statement = RZ_TRY_AT(where, connection.prepare_cached(sql));
    // SQLite numbers parameters from 1. The binds must follow the order in which the placeholders
    // were appended: the limit is parameter 3 when `before` is given and 2 when it is not.
    int parameter = 1;
    RZ_TRY_AT(where, statement.bind(parameter++, chat_id));
    if (before) {
        RZ_TRY_AT(where, statement.bind(parameter++, *before));
    }
    if (limit) {
        RZ_TRY_AT(where, statement.bind(parameter++, *limit));
    }
    std::vector<RagMessage> messages;
    // Only a limit from 1 to 200 is allocated up front, so a huge one cannot reserve memory for
    // rows that may not exist. Zero, negative, larger and absent limits take the growing path
    // below.
    if (limit && *limit > 0 && *limit <= CHAT_MESSAGE_LIMIT) {
        // The rows come newest first: each is read into its place from the back, and only a
        // page shorter than its limit moves, once, to the front.
        messages.resize(static_cast<std::size_t>(*limit));
        // `slot` marks the first filled place. With a limit of 5 and 3 rows, places 4, 3 and 2 are
        // filled, and the erase below drops the unused places 0 and 1.
        auto slot = messages.end();
        // The test against begin() comes first: it keeps `slot` from moving before the vector and
        // saves a further step once the page is full.
        while (slot != messages.begin() && RZ_TRY_AT(where, statement.step())) {
            RZ_TRY_AT(where, read_message_row(statement, *--slot));
        }
        // A full page erases an empty range, and a page without rows erases everything, leaving an
        // empty list.
        messages.erase(messages.begin(), slot);
        return messages;
    }
    while (RZ_TRY_AT(where, statement.step())) {
        // The reference from emplace_back is used only for this one read, so later growth of the
        // vector cannot leave it dangling.
        RZ_TRY_AT(where, read_message_row(statement, messages.emplace_back()));
    }
    std::reverse(messages.begin(), messages.end());
    return messages;
}

// Reads the link table alone, without loading or mapping the sources. An unknown chat gives an
// empty list, not an error.
Result<std::vector<std::int64_t>> get_chat_source_ids(sqlite::Connection& connection,
                                                      std::int64_t chat_id, Location where) {
    sqlite::Statement statement = RZ_TRY_AT(
        where, connection.prepare(
                   "SELECT source_id FROM rag_chat_sources WHERE chat_id = ? ORDER BY source_id"));
    RZ_TRY_AT(where, statement.bind_all(chat_id));
    std::vector<std::int64_t> ids;
    while (RZ_TRY_AT(where, statement.step())) {
        ids.push_back(RZ_TRY_AT(where, statement.int64_at(0)));
    }
    return ids;
}

Result<std::int64_t> insert_pending_assistant_message(
    sqlite::Connection& connection, std::int64_t chat_id, std::string_view created_at,
    const std::optional<std::string>& source_ids_json, const std::optional<std::string>& stream_key,
    Location where) {
    // The content is an empty text because the column is NOT NULL. The 'pending' status is one
    // that reset_interrupted_state turns into 'failed' if the answer never gets finished.
    RZ_TRY_AT(where,
              connection.execute("INSERT INTO rag_messages(chat_id, role, content, created_at, "
                                 "source_ids_json, status, stream_key) VALUES(?, 'assistant', '', "
                                 "?, ?, 'pending', ?)",
                                 chat_id, created_at, source_ids_json, stream_key));
    // SQLite keeps this value per connection, so it must be read before another insert runs on the
    // same one.
    return connection.last_insert_rowid();
}

Result<std::optional<SourceInfo>> get_source_info(sqlite::Connection& connection,
                                                  std::int64_t source_id, Location where) {
    // COALESCE turns an unset status into 'idle', which lets read_source_info treat that column as
    // required. The final false matches a select list without source_ref.
    return RZ_TRY_AT(where, read_source_info(connection,
                                             "SELECT type, COALESCE(ingest_status, 'idle') as "
                                             "ingest_status, path FROM rag_sources WHERE id = ?",
                                             source_id, false));
}

Result<std::optional<SourceInfo>> get_source_info_with_ref(sqlite::Connection& connection,
                                                           std::int64_t source_id, Location where) {
    // Here source_ref is column 3, which is what the final true tells read_source_info.
    return RZ_TRY_AT(where, read_source_info(connection,
                                             "SELECT type, COALESCE(ingest_status, 'idle') as "
                                             "ingest_status, path, source_ref FROM rag_sources "
                                             "WHERE id = ?",
                                             source_id, true));
}

Result<RagSource> load_source_by_id(sqlite::Connection& connection, std::int64_t source_id,
                                    Location where) {
    // Uses the shared select list, so the record is mapped just as in a chat's list, disk checks
    // included. The filter is on the primary key, so one step is enough.
    sqlite::Statement statement =
        RZ_TRY_AT(where, connection.prepare(source_rows_sql("WHERE s.id = ?")));
    RZ_TRY_AT(where, statement.bind_all(source_id));
    if (!RZ_TRY_AT(where, statement.step())) {
        return fail(Error::session_not_found(), where);
    }
    return RZ_TRY_AT(where, map_source_row(RZ_TRY_AT(where, read_source_row(statement))));
}

Result<std::vector<RagSource>> load_sources_for_chat(sqlite::Connection& connection,
                                                     std::int64_t chat_id, Location where) {
    sqlite::CachedStatement statement =
        RZ_TRY_AT(where, connection.prepare_cached(SOURCES_FOR_CHAT_SQL));
    RZ_TRY_AT(where, statement.bind_all(chat_id));
    std::vector<RagSource> sources;
    // Mapping may read a corpus from disk while the statement is still open, so the time this
    // takes grows with the number of folder and meeting-record sources.
    while (RZ_TRY_AT(where, statement.step())) {
        sources.push_back(
            RZ_TRY_AT(where, map_source_row(RZ_TRY_AT(where, read_source_row(statement)))));
    }
    return sources;
}

// Takes the row by value so that its texts can be moved into the record. Parsing the kind comes
// first: an unknown one returns before any disk access.
Result<RagSource> map_source_row(SourceRow row, Location where) {
    const RagSourceType type = RZ_TRY_AT(where, parse_source_type(row.kind));
    RagSource source{.id = row.id,
                     .name = std::move(row.name),
                     .source_type = type,
                     .pinned = row.pinned != 0,
                     .chat_count = row.chat_count,
                     .created_at = std::move(row.created_at),
                     .path = std::move(row.path),
                     .source_ref = std::move(row.source_ref),
                     .ingest_error = std::move(row.ingest_error)};
    // Unlike an unknown kind, an unknown status text does not fail the source: parse_source_status
    // gives none for it, the same as for NULL.
    if (row.ingest_status) {
        source.ingest_status = parse_source_status(*row.ingest_status);
    }
    // Tests `source.path`, since `row.path` has been moved from by now. Without a path,
    // needs_reindex keeps its default.
    if (source.path && has_corpus(type)) {
        source.needs_reindex = corpus_needs_reindex_or_warn(*source.path);
    }
    if (source.path && type == RagSourceType::Folder) {
        // A summary that cannot be read is shown as none: the list must still open.
        auto summary = razuvod::rag::corpus::read_ingest_report_summary(*source.path);
        if (summary) {
            source.ingest_report_summary = std::move(*summary);
        }
    }
    return source;
}

// Compares exactly and with case: "meetingRecord" and "meetingrecord" both match, "MeetingRecord"
// does not. The lower-case texts are those display_text gives, so a new kind needs an entry here
// as well as in that table.
Result<RagSourceType> parse_source_type(std::string_view text, Location where) {
    constexpr std::pair<std::string_view, RagSourceType> KINDS[] = {
        {"folder", RagSourceType::Folder},
        {"audio", RagSourceType::Audio},
        {"video", RagSourceType::Video},
        {"camera", RagSourceType::Camera},
        {"meetingRecord", RagSourceType::MeetingRecord},
        {"meetingrecord", RagSourceType::MeetingRecord},
        {"meetingRecordCollection", RagSourceType::MeetingRecordCollection},
        {"meetingrecordcollection", RagSourceType::MeetingRecordCollection},
    };
    for (const auto& [kind_text, kind] : KINDS) {
        if (kind_text == text) {
            return kind;
        }
    }
    // The error gets its own copy of the text, because the view may point into a row that is gone
    // by the time the error is read.
    return fail(Error::invalid_rag_source_type(std::string(text)), where);
}

bool corpus_needs_reindex_or_warn(const std::filesystem::path& root) {
    auto needs = razuvod::rag::corpus::corpus_needs_reindex(root);
    if (needs) {
        return *needs;
    }
    RZ_WARN(CHAT_DB_LOG_TARGET,
            log::Fields{{"path", root.string()}, {"error", needs.error().to_string()}},
            "Failed to determine whether RAG corpus needs reindex");
    // After a failed check, false would present an index of unknown state as current; true asks
    // for a rebuild instead.
    return true;
}

}  // namespace razuvod::app::rag_chat::db
