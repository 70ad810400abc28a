#pragma once

// The source commands' database steps, each on a connection of its own.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "error_stack/result.hpp"
#include "rag_chat/db/source_records.hpp"
#include "sqlite/connection.hpp"

namespace razuvod::app::rag_chat::sources {

// What the source list is asked for: a kind (its stored text), pinned or not, a name search
// (literal, trimmed; blank searches nothing).
struct SourceListQuery {
    std::optional<db::RagSourceType> type{};
    std::optional<bool> pinned{};
    std::optional<std::string> search{};
};

// Every matching source, pinned first, then the newest, then the highest id; not paged.
Result<db::RagSourcesListResponse> list_sources(sqlite::Connection& connection,
                                                const SourceListQuery& query,
                                                Location where = std::source_location::current());

// Stores the source as requested, idle and unpinned; its record, not read back.
Result<db::RagSource> create_source(sqlite::Connection& connection,
                                    const db::RagCreateSourceRequest& request,
                                    Location where = std::source_location::current());

// Pins or unpins the source; Error::SessionNotFound when it does not exist.
Result<db::RagSource> set_source_pin(sqlite::Connection& connection, std::int64_t source_id,
                                     bool pinned, Location where = std::source_location::current());

// Sets the source to "indexing" and reads it back, in one transaction.
Result<db::RagSource> mark_source_reindexing(sqlite::Connection& connection,
                                             std::int64_t source_id,
                                             Location where = std::source_location::current());

// Deletes the source and its chat links in one transaction; Error::SourceNotFound when it does
// not exist. The stored path of a meeting-record or collection source, whose corpus folder the
// caller may remove.
Result<std::optional<std::filesystem::path>> delete_source(
    sqlite::Connection& connection, std::int64_t source_id,
    Location where = std::source_location::current());

}  // namespace razuvod::app::rag_chat::sources
