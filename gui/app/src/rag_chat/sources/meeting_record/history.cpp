/*
 * Looks up transcription history for the meeting-record sources. A single lookup fetches the
 * session's row under the read lock, checks its data file and reduces the row to a title, a label
 * and a path. The bulk lookup returns the rows unfiltered, so its callers get entries whose file
 * may be gone.
 */
#include "rag_chat/sources/meeting_record/history.hpp"

#include <system_error>

#include "error/error.hpp"
#include "transcript_data/history/transcript_history_query.hpp"
#include "util/time/local_date_time.hpp"

namespace razuvod::app::rag_chat::sources::meeting_record {

std::string meeting_record_datetime_label(const engine::TranscriptHistoryEntry& entry) {
    return engine::format_local(entry.started_at.value_or(entry.created_at), "%Y-%m-%d %H:%M");
}

bool has_readable_data_file(const std::optional<std::string>& data_file_path) {
    if (!data_file_path) {
        return false;
    }
    // The error-code overload keeps a failed status call from throwing; a missing file and a
    // failed call both give false.
    std::error_code error;
    const auto status = std::filesystem::status(*data_file_path, error);
    return !error && std::filesystem::exists(status);
}

Result<MeetingRecordHistoryEntry> load_meeting_record_history_entry(
    transcript::HistoryState& history, std::string_view session_id, Location where) {
    // The entry is declared outside the block so that the read lock ends with the block, before
    // the file system is touched.
    std::optional<engine::TranscriptHistoryEntry> entry;
    {
        auto manager = history.read();
        entry = RZ_TRY_AT(where, manager->history_db().get_history(session_id));
    }
    if (!entry || !has_readable_data_file(entry->data_file_path)) {
        return fail(Error::session_not_found(), where);
    }
    return MeetingRecordHistoryEntry{.title = entry->title,
                                     .datetime_label = meeting_record_datetime_label(*entry),
                                     .data_file_path = *entry->data_file_path};
}

Result<std::vector<engine::TranscriptHistoryEntry>> load_all_meeting_record_history_entries(
    transcript::HistoryState& history, Location where) {
    auto manager = history.read();
    return RZ_TRY_AT(where, manager->history_db().search_history(engine::TranscriptHistoryQuery{}));
}

}  // namespace razuvod::app::rag_chat::sources::meeting_record
