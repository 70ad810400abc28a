#pragma once

// The front-end's forms of the history: the list query it sends and the rows, pages and totals
// it receives.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/json_form.hpp"
#include "transcript_data/history/transcript_history_entry.hpp"
#include "transcript_data/history/transcript_history_order_by.hpp"
#include "transcript_data/history/transcript_history_query.hpp"
#include "transcript_data/history/transcript_history_statistics.hpp"

namespace razuvod::app::transcript {

using engine::TranscriptHistoryOrderBy;

// The list's filter, order and page as the front-end sends it; a range applies only when both
// of its bounds are given.
struct TranscriptHistoryQueryView {
    std::optional<std::string> title_filter{};
    std::optional<std::string> date_from{};
    std::optional<std::string> date_to{};
    std::optional<std::int64_t> speaker_count_min{};
    std::optional<std::int64_t> speaker_count_max{};
    std::optional<std::int64_t> duration_min{};
    std::optional<std::int64_t> duration_max{};
    std::optional<bool> finished_only{};
    std::optional<std::string> participant_filter{};
    std::optional<std::string> tag_filter{};
    TranscriptHistoryOrderBy order_by = TranscriptHistoryOrderBy::CreatedAt;
    bool order_desc = false;
    std::optional<std::int64_t> limit{};
    std::optional<std::int64_t> offset{};

    bool operator==(const TranscriptHistoryQueryView&) const = default;

    // The store's query. The date range needs both bounds as RFC 3339 texts; otherwise there is
    // no date filter and no error.
    engine::TranscriptHistoryQuery to_query() const;

    static json::TypeDescription type_definition(json::TypeCatalogue& catalogue);
};

json::ReadResult<TranscriptHistoryQueryView> read_json(const json::Tree& value,
                                                       json::As<TranscriptHistoryQueryView>);
void write_debug(std::string& out, const TranscriptHistoryQueryView& query);

// A session whose recording the last run left unfinished, as the page tells of it once after a
// restart: which session, and the folder its recorded audio lies in (none when it has none).
struct InterruptedSessionView {
    std::string session_id{};
    std::string title{};
    std::optional<std::string> audio_folder{};

    bool operator==(const InterruptedSessionView&) const = default;

    static InterruptedSessionView of(const engine::TranscriptHistoryEntry& entry);
    static json::TypeDescription type_definition(json::TypeCatalogue& catalogue);
};

void write_json(json::Writer& writer, const InterruptedSessionView& view);

// One history row as the front-end shows it; times are RFC 3339 texts with the local offset.
struct TranscriptHistoryEntryView {
    std::string session_id{};
    std::string title{};
    std::string created_at{};
    std::optional<std::string> started_at{};
    std::optional<std::string> finished_at{};
    std::optional<std::int64_t> duration_seconds{};
    std::int64_t device_count = 0;
    std::int64_t speaker_count = 0;
    std::optional<std::int64_t> segment_count{};
    std::optional<std::int64_t> file_size_bytes{};
    std::vector<std::string> participants{};
    std::vector<std::string> tags{};
    bool is_finished = false;
    std::optional<std::string> description{};
    bool is_restorable = false;

    bool operator==(const TranscriptHistoryEntryView&) const = default;

    static TranscriptHistoryEntryView from_history_entry(
        const engine::TranscriptHistoryEntry& entry, bool is_restorable);
    // The view with `is_restorable` true when the entry names a data file whose metadata can be
    // read.
    static TranscriptHistoryEntryView of(const engine::TranscriptHistoryEntry& entry);

    static json::TypeDescription type_definition(json::TypeCatalogue& catalogue);
};

void write_json(json::Writer& writer, const TranscriptHistoryEntryView& view);

// One page of the list and how many rows the filters select in all.
struct TranscriptHistorySearchResult {
    std::vector<TranscriptHistoryEntryView> entries{};
    std::int64_t total_count = 0;
    bool has_more = false;

    bool operator==(const TranscriptHistorySearchResult&) const = default;

    static json::TypeDescription type_definition(json::TypeCatalogue& catalogue);
};

void write_json(json::Writer& writer, const TranscriptHistorySearchResult& result);

// The history's totals with their display texts.
struct TranscriptHistoryStatisticsView {
    std::int64_t total_sessions = 0;
    std::int64_t completed_sessions = 0;
    double completion_rate = 0.0;
    std::string total_duration_display{};
    std::string average_duration_display{};
    std::int64_t total_speakers = 0;
    double average_speakers = 0.0;
    std::string total_file_size_display{};

    bool operator==(const TranscriptHistoryStatisticsView&) const = default;

    static TranscriptHistoryStatisticsView from_statistics(
        const engine::TranscriptHistoryStatistics& statistics);

    static json::TypeDescription type_definition(json::TypeCatalogue& catalogue);
};

void write_json(json::Writer& writer, const TranscriptHistoryStatisticsView& view);

// Whether the metadata of the optional data-file path can be read.
bool data_file_exists(const std::optional<std::string>& data_file_path);

}  // namespace razuvod::app::transcript
