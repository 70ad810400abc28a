#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "util/time/local_date_time.hpp"

namespace razuvod::engine {

struct TranscriptSession;

// One session's row of the history database ("transcript_history"); the fields bear the
// column names. `participants` and `tags` hold the JSON array texts as stored.
struct TranscriptHistoryEntry {
    std::string session_id{};
    std::string title{};
    LocalDateTime created_at{};
    std::optional<LocalDateTime> started_at{};
    std::optional<LocalDateTime> finished_at{};
    std::optional<std::int64_t> duration_seconds{};
    std::int64_t speaker_count = 0;
    std::int64_t device_count = 0;
    std::optional<std::int64_t> segment_count{};
    std::optional<std::string> data_file_path{};
    std::optional<std::string> audio_dir_path{};
    std::optional<std::string> description{};
    std::optional<std::string> participants{};
    std::optional<std::int64_t> file_size_bytes{};
    std::optional<std::string> created_by{};
    std::optional<std::string> tags{};
    std::int64_t priority = 0;
    std::optional<std::string> session_output_dir{};
    LocalDateTime updated_at{};

    bool operator==(const TranscriptHistoryEntry&) const = default;

    // The names in `participants`, or in `tags`; empty when the column is absent or is not a
    // JSON array of strings.
    std::vector<std::string> get_participants() const;
    std::vector<std::string> get_tags() const;

    // The row for a session record, written at the current time. Defined with the record
    // (services/session/transcript_session.cpp).
    static TranscriptHistoryEntry from_session(const TranscriptSession& session);
};

}  // namespace razuvod::engine
