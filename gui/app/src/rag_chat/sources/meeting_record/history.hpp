#pragma once

// The transcription history as the meeting-record sources read it: the history's read lock is
// held only while it is queried.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error_stack/result.hpp"
#include "transcript/history/history_state.hpp"
#include "transcript_data/history/transcript_history_entry.hpp"

namespace razuvod::app::rag_chat::sources::meeting_record {

// What a meeting-record job needs of one history entry.
struct MeetingRecordHistoryEntry {
    std::string title{};
    // "%Y-%m-%d %H:%M" of the start (else the creation) in the entry's own offset.
    std::optional<std::string> datetime_label{};
    std::filesystem::path data_file_path{};
};

// The label of an entry: its start, else its creation, as "%Y-%m-%d %H:%M" in its own offset.
std::string meeting_record_datetime_label(const engine::TranscriptHistoryEntry& entry);

// The session's entry; Error::SessionNotFound when there is none, it names no session database
// or that file cannot be examined.
Result<MeetingRecordHistoryEntry> load_meeting_record_history_entry(
    transcript::HistoryState& history, std::string_view session_id,
    Location where = std::source_location::current());

// Every entry of the history, in the history's order.
Result<std::vector<engine::TranscriptHistoryEntry>> load_all_meeting_record_history_entries(
    transcript::HistoryState& history, Location where = std::source_location::current());

// Whether the file system can report on the session database the entry names.
bool has_readable_data_file(const std::optional<std::string>& data_file_path);

}  // namespace razuvod::app::rag_chat::sources::meeting_record
