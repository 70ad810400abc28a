#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "transcript_data/history/transcript_history_order_by.hpp"
#include "util/time/local_date_time.hpp"

namespace razuvod::engine {

// A filter, order and page over the history. The filters apply together; an absent one filters
// nothing. Ranges are (low, high), both bounds inclusive.
struct TranscriptHistoryQuery {
    // Part of the title, matched literally (ASCII letters without regard to case).
    std::optional<std::string> title_filter{};
    // Bounds on created_at, compared as instants whatever their offsets.
    std::optional<std::pair<LocalDateTime, LocalDateTime>> date_range{};
    std::optional<std::pair<std::int64_t, std::int64_t>> speaker_count_range{};
    // Seconds, on duration_seconds.
    std::optional<std::pair<std::int64_t, std::int64_t>> duration_range{};
    // True: finished sessions only; false: unfinished sessions only.
    std::optional<bool> finished_only{};
    // Part of the participants JSON text, matched literally.
    std::optional<std::string> participant_filter{};
    // Part of the tags JSON text, matched literally.
    std::optional<std::string> tag_filter{};
    TranscriptHistoryOrderBy order_by = TranscriptHistoryOrderBy::CreatedAt;
    bool order_desc = false;
    // At most this many rows; a negative limit sets no bound.
    std::optional<std::int64_t> limit{};
    // Rows skipped; only together with a limit.
    std::optional<std::int64_t> offset{};
};

}  // namespace razuvod::engine
