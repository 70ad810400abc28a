/*
 * Formats the history totals as short display texts, choosing the layout or unit by the size of
 * the value.
 */
#include "transcript_data/history/transcript_history_statistics.hpp"

#include <fmt/format.h>

namespace razuvod::engine {

std::string TranscriptHistoryStatistics::total_duration_display() const {
    const std::int64_t t = total_duration_seconds;
    const std::int64_t hours = t / 3600;
    const std::int64_t minutes = t % 3600 / 60;
    const std::int64_t seconds = t % 60;
    // Hours appear from 3600 seconds up: 3599 gives "59:59" and 3600 gives "01:00:00".
    if (t < 3600) {
        return fmt::format("{:02}:{:02}", minutes, seconds);
    }
    return fmt::format("{:02}:{:02}:{:02}", hours, minutes, seconds);
}

std::string TranscriptHistoryStatistics::total_file_size_display() const {
    const std::int64_t b = total_file_size_bytes;
    const auto bytes = static_cast<double>(b);
    // The largest unit is tested first, since a lower threshold would also accept larger values;
    // 1500 falls through to "1.5 KB".
    if (b > 999'999'999) {
        return fmt::format("{:.1f} GB", bytes / 1'000'000'000.0);
    }
    if (b > 999'999) {
        return fmt::format("{:.1f} MB", bytes / 1'000'000.0);
    }
    if (b > 999) {
        return fmt::format("{:.1f} KB", bytes / 1'000.0);
    }
    return fmt::format("{} B", b);
}

}  // namespace razuvod::engine
