#pragma once

// The rows of meeting-record sources: one per session (kind and session id unique together),
// and the one collection row with the reference "all".

#include <filesystem>
#include <string_view>

#include "error_stack/result.hpp"
#include "rag_chat/db/source_records.hpp"
#include "sqlite/connection.hpp"

namespace razuvod::app::rag_chat::sources::meeting_record {

inline constexpr std::string_view COLLECTION_SOURCE_REF = "all";
inline constexpr std::string_view COLLECTION_SOURCE_NAME = "全議事録";

// A source with the root its ingestion is to use.
struct PreparedSource {
    db::RagSource source;
    std::filesystem::path root;
};

// In one transaction: renames the session's existing source and sets it back to idle (its
// stored path kept; its root as meeting_record_ingest_root gives it), or creates it idle with
// `root` as its path. The source as read back.
Result<PreparedSource> prepare_meeting_record_source(
    sqlite::Connection& connection, std::string_view session_id, std::string_view name,
    const std::filesystem::path& root, Location where = std::source_location::current());

// Creates the collection's source, or sets the existing one's name, path and reference and
// sets it back to idle; the source as read back.
Result<db::RagSource> prepare_meeting_record_collection_source(
    sqlite::Connection& connection, const std::filesystem::path& root,
    Location where = std::source_location::current());

}  // namespace razuvod::app::rag_chat::sources::meeting_record
