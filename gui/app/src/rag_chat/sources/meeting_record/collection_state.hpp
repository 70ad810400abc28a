#pragma once

// "collection_state.json" in the collection's corpus root: the sessions whose minutes the
// collection's corpus already holds.

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "error_stack/result.hpp"
#include "json/json_form.hpp"

namespace razuvod::app::rag_chat::sources::meeting_record {

inline constexpr std::string_view COLLECTION_STATE_FILE = "collection_state.json";

struct MeetingRecordCollectionState {
    // Sorted, each once.
    std::set<std::string> indexed_session_ids{};

    bool operator==(const MeetingRecordCollectionState&) const = default;
};

// {"indexedSessionIds": [...]}, the key required; the array form [[...]] is read too.
void write_json(json::Writer& writer, const MeetingRecordCollectionState& state);
json::ReadResult<MeetingRecordCollectionState> read_json(const json::Tree& value,
                                                         json::As<MeetingRecordCollectionState>);

// The state in the root; the empty state when the file does not exist. Another read failure
// and a text that is not the state fail.
Result<MeetingRecordCollectionState> read_meeting_record_collection_state(
    const std::filesystem::path& root, Location where = std::source_location::current());

// Creates the root with its parents and replaces the file with the state as pretty JSON; a
// failed write leaves the previous file whole.
Result<void> write_meeting_record_collection_state(
    const std::filesystem::path& root, const MeetingRecordCollectionState& state,
    Location where = std::source_location::current());

}  // namespace razuvod::app::rag_chat::sources::meeting_record
