/*
 * Computes the corpus folders of meeting-record sources and the names used for them. The functions
 * only build paths and create nothing on disk. New session roots use the UUID's simple form, while
 * the hexadecimal name serves to recognise a stored folder that a retry should leave.
 */
#include "rag_chat/sources/meeting_record/roots.hpp"

#include <uuid/uuid.h>

#include <array>

#include "env/data_dir.hpp"
#include "error/error.hpp"

namespace razuvod::app::rag_chat::sources::meeting_record {
namespace {

namespace fs = std::filesystem;

constexpr char HEX_DIGITS[] = "0123456789abcdef";

Result<fs::path> chat_data_folder(Location where) {
    const std::optional<fs::path> data = RZ_TRY_AT(where, env::branch_data_dir());
    if (!data) {
        return fail(Error::app_data_directory_not_found(), where);
    }
    return *data / "rag_chat";
}

}  // namespace

Result<std::string> uuid_simple_form(std::string_view session_id, Location where) {
    const std::string text(session_id);
    uuid_t uuid;
    // 36 characters are 32 digits and 4 hyphens. Checking the size of the whole string also
    // rejects text after an embedded null, where uuid_parse would stop reading.
    if (text.size() != 36 || uuid_parse(text.c_str(), uuid) != 0) {
        return fail(Error::other("invalid UUID: " + text), where);
    }
    std::string simple;
    for (const unsigned char byte : uuid) {
        simple += HEX_DIGITS[byte >> 4];
        simple += HEX_DIGITS[byte & 0x0f];
    }
    return simple;
}

std::string hex_folder_name(std::string_view session_id) {
    std::string name;
    // Encodes the characters, not the UUID's value: "0f" becomes "3066", so a 36-character id
    // gives 72 digits. Unsigned bytes keep the shifted value a valid index from 0 to 15.
    for (const unsigned char byte : session_id) {
        name += HEX_DIGITS[byte >> 4];
        name += HEX_DIGITS[byte & 0x0f];
    }
    return name;
}

Result<fs::path> meeting_records_folder(Location where) {
    return RZ_TRY_AT(where, chat_data_folder(where)) / "meeting_records";
}

Result<fs::path> meeting_record_source_root(std::string_view session_id, Location where) {
    const fs::path folder = RZ_TRY_AT(where, meeting_records_folder(where));
    return folder / RZ_TRY_AT(where, uuid_simple_form(session_id));
}

Result<fs::path> meeting_record_collection_source_root(Location where) {
    return RZ_TRY_AT(where, chat_data_folder(where)) / "meeting_record_collections" / "all";
}

Result<fs::path> meeting_record_ingest_root(const std::optional<std::string>& stored_path,
                                            std::optional<db::RagSourceStatus> status,
                                            std::string_view session_id, Location where) {
    if (!stored_path) {
        return fail(Error::folder_source_path_missing(), where);
    }
    const fs::path stored(*stored_path);
    // An absent status equals neither value, so such a source keeps its stored path.
    const bool unfinished =
        status == db::RagSourceStatus::Interrupted || status == db::RagSourceStatus::Error;
    // For an id starting with "0f", a folder starting with "3066" is swapped for its sibling
    // starting with "0f". If the id does not parse, the error is dropped and the stored path is
    // used.
    if (unfinished && stored.filename() == hex_folder_name(session_id)) {
        if (auto simple = uuid_simple_form(session_id)) {
            return stored.parent_path() / *simple;
        }
    }
    return stored;
}

}  // namespace razuvod::app::rag_chat::sources::meeting_record
