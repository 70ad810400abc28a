#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "error_stack/result.hpp"
#include "transcript_data/history/transcript_history_entry.hpp"
#include "transcript_data/history/transcript_history_query.hpp"

namespace razuvod::sqlite {
class Connection;
}

namespace razuvod::engine {

// The select of the 19 history columns, in the order row_to_history_entry reads them.
inline constexpr std::string_view SELECT_HISTORY_COLUMNS =
    "SELECT session_id, title, created_at, started_at, finished_at, duration_seconds, "
    "speaker_count, device_count, segment_count, data_file_path, audio_dir_path, description, "
    "participants, file_size_bytes, created_by, tags, priority, session_output_dir, updated_at "
    "FROM transcript_history";

// The search and count of the history store, on its connection (the store holds the lock).
// Each builds one statement from fixed pieces: the values are bound, the order column comes
// from the closed enumeration, the limit and offset are written as integers.
Result<std::vector<TranscriptHistoryEntry>> select_history(sqlite::Connection& connection,
                                                           const TranscriptHistoryQuery& query);
Result<std::int64_t> count_selected_history(sqlite::Connection& connection,
                                            const TranscriptHistoryQuery& query);

}  // namespace razuvod::engine
