#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error_stack/result.hpp"
#include "rag_chat/db/chat_records.hpp"
#include "sqlite/connection.hpp"

namespace razuvod::app::rag_chat::db {

// The newest messages `load_chat` puts into a chat.
inline constexpr std::int64_t CHAT_MESSAGE_LIMIT = 200;

// Whether the chat exists.
Result<bool> chat_exists(sqlite::Connection& connection, std::int64_t chat_id,
                         Location where = std::source_location::current());

// The chat with its sources and its 200 newest messages; Error::SessionNotFound without it.
Result<RagChat> load_chat(sqlite::Connection& connection, std::int64_t chat_id,
                          Location where = std::source_location::current());

// The newest messages of the chat (at most `limit`; SQLite reads a negative limit as none),
// only those whose id is below `before` when given, oldest first: passing the smallest id of
// one page as `before` gives the next older page.
Result<std::vector<RagMessage>> load_messages_for_chat(
    sqlite::Connection& connection, std::int64_t chat_id, std::optional<std::int64_t> limit,
    std::optional<std::int64_t> before, Location where = std::source_location::current());

// The ids of the chat's sources, ascending.
Result<std::vector<std::int64_t>> get_chat_source_ids(
    sqlite::Connection& connection, std::int64_t chat_id,
    Location where = std::source_location::current());

// Stores the empty answer that a stream then fills; its row id.
Result<std::int64_t> insert_pending_assistant_message(
    sqlite::Connection& connection, std::int64_t chat_id, std::string_view created_at,
    const std::optional<std::string>& source_ids_json, const std::optional<std::string>& stream_key,
    Location where = std::source_location::current());

// A source's stored kind text (parsed by parse_source_type), its status ("idle" when unset),
// its path and, for get_source_info_with_ref, its outside reference.
struct SourceInfo {
    std::string kind{};
    std::string ingest_status{};
    std::optional<std::string> path{};
    std::optional<std::string> source_ref{};
};

// None when the source does not exist; `source_ref` is left unset.
Result<std::optional<SourceInfo>> get_source_info(sqlite::Connection& connection,
                                                  std::int64_t source_id,
                                                  Location where = std::source_location::current());
Result<std::optional<SourceInfo>> get_source_info_with_ref(
    sqlite::Connection& connection, std::int64_t source_id,
    Location where = std::source_location::current());

// The source; Error::SessionNotFound without it.
Result<RagSource> load_source_by_id(sqlite::Connection& connection, std::int64_t source_id,
                                    Location where = std::source_location::current());

// The chat's sources, pinned first, then the newest, then the highest id. A row that cannot
// be mapped fails the whole list.
Result<std::vector<RagSource>> load_sources_for_chat(
    sqlite::Connection& connection, std::int64_t chat_id,
    Location where = std::source_location::current());

// One row of `rag_sources` with its chat count, as read.
struct SourceRow {
    std::int64_t id = 0;
    std::string name{};
    std::string kind{};
    std::optional<std::string> path{};
    std::int64_t pinned = 0;
    std::string created_at{};
    std::optional<std::string> ingest_status{};
    std::optional<std::string> source_ref{};
    std::int64_t chat_count = 0;
    std::optional<std::string> ingest_error{};
};

// The statement that reads source rows with their chat counts: the select list and
// "FROM rag_sources s" on their lines, then `rest` (the filter and order).
std::string source_rows_sql(std::string_view rest);

// A row of that statement, read by position.
Result<SourceRow> read_source_row(const sqlite::Statement& row);

// The source record of a row, with whether its corpus needs a rebuild and, for a folder, the
// summary of its last ingest; an unknown kind text fails.
Result<RagSource> map_source_row(SourceRow row, Location where = std::source_location::current());

// The kind of a stored kind text: the stored lower-case texts and, for the two meeting-record
// kinds, the JSON texts too; Error::InvalidRagSourceType with the text for any other.
Result<RagSourceType> parse_source_type(std::string_view text,
                                        Location where = std::source_location::current());

// Whether the corpus of `root` needs a rebuild; a failed check is logged and answers true.
bool corpus_needs_reindex_or_warn(const std::filesystem::path& root);

}  // namespace razuvod::app::rag_chat::db
