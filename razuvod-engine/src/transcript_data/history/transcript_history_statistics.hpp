#pragma once

#include <cstdint>
#include <string>

namespace razuvod::engine {

// Totals over the whole history.
struct TranscriptHistoryStatistics {
    std::int64_t total_sessions = 0;          // all rows
    std::int64_t completed_sessions = 0;      // rows with a finished_at
    std::int64_t total_duration_seconds = 0;  // sum of the known durations
    std::int64_t total_speakers = 0;          // sum of speaker_count
    std::int64_t total_file_size_bytes = 0;   // sum of the known file sizes

    bool operator==(const TranscriptHistoryStatistics&) const = default;

    // "mm:ss" below an hour, else "hh:mm:ss" (hours may take more digits).
    std::string total_duration_display() const;
    // In decimal units with one digit after the point ("1.5 GB", "1000.0 KB"), or "999 B".
    std::string total_file_size_display() const;
};

}  // namespace razuvod::engine
