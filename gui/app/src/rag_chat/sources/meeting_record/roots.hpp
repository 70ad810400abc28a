#pragma once

// Where the corpora of meeting-record sources lie: "rag_chat/meeting_records/{id}" per session,
// {id} the session's UUID in its simple form, and "rag_chat/meeting_record_collections/all" for
// the collection, below the data folder.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "error_stack/result.hpp"
#include "rag_chat/db/source_records.hpp"

namespace razuvod::app::rag_chat::sources::meeting_record {

// The 32 lower-case hexadecimal digits of a UUID text, no hyphens; the parse error of any text
// that is not a UUID.
Result<std::string> uuid_simple_form(std::string_view session_id,
                                     Location where = std::source_location::current());

// The session id's text with every byte written as two lower-case hexadecimal digits: the name
// older corpus folders were given.
std::string hex_folder_name(std::string_view session_id);

// The folder holding every meeting record's corpus root; Error::AppDataDirectoryNotFound
// without a data folder.
Result<std::filesystem::path> meeting_records_folder(
    Location where = std::source_location::current());

// The corpus root of one session's meeting record; Error::AppDataDirectoryNotFound without a
// data folder, the parse error for a session id that is not a UUID.
Result<std::filesystem::path> meeting_record_source_root(
    std::string_view session_id, Location where = std::source_location::current());

// The corpus root of the collection of all meeting records; Error::AppDataDirectoryNotFound
// without a data folder.
Result<std::filesystem::path> meeting_record_collection_source_root(
    Location where = std::source_location::current());

// The root a meeting-record job ingests into: the stored path, except that an interrupted or
// failed source whose folder has the session id's hexadecimal name moves to the sibling named
// with the UUID's simple form. Error::FolderSourcePathMissing without a stored path.
Result<std::filesystem::path> meeting_record_ingest_root(
    const std::optional<std::string>& stored_path, std::optional<db::RagSourceStatus> status,
    std::string_view session_id, Location where = std::source_location::current());

}  // namespace razuvod::app::rag_chat::sources::meeting_record
