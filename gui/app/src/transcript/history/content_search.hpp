#pragma once

// The search through the transcripts of every session in the history: each session's own
// database is opened directly, outside any event loop, read-only and without the session's
// set-up (no migration, so an older file stays as it is), and its segments are matched as a
// case-insensitive substring of the lower-cased term.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error_stack/result.hpp"
#include "json/json_form.hpp"
#include "sqlite/connection.hpp"

namespace razuvod::app::transcript {

class HistoryState;

// A segment holding the term, with its session-time span, its speaker and its neighbours in the
// same transcription.
struct TranscriptMatchedSegment {
    std::string text{};
    double start_time = 0.0;
    double end_time = 0.0;
    std::optional<std::string> speaker_name{};
    std::optional<std::string> context_before{};
    std::optional<std::string> context_after{};

    bool operator==(const TranscriptMatchedSegment&) const = default;

    static json::TypeDescription type_definition(json::TypeCatalogue& catalogue);
};

void write_json(json::Writer& writer, const TranscriptMatchedSegment& segment);

// The matches of one session; `created_at` is "%Y-%m-%d %H:%M:%S" in local time.
struct TranscriptTextSearchResult {
    std::string session_id{};
    std::string title{};
    std::string created_at{};
    std::vector<TranscriptMatchedSegment> matched_segments{};
    std::size_t total_matches = 0;

    bool operator==(const TranscriptTextSearchResult&) const = default;

    static json::TypeDescription type_definition(json::TypeCatalogue& catalogue);
};

void write_json(json::Writer& writer, const TranscriptTextSearchResult& result);

// Receives each progress text of a search.
using SearchProgress = std::function<void(std::string text)>;

// The segments of a session database that contain `lowered_term`, sorted by start time (stably)
// after the order in which the session lists its transcriptions and their segments. Reads the
// tables of every schema version from 1 on; writes nothing.
Result<std::vector<TranscriptMatchedSegment>> search_in_transcript_data(
    sqlite::Connection& session, std::string_view lowered_term,
    Location where = std::source_location::current());

// Searches every session of the history, newest first, holding the history's shared lock,
// until `max_results` sessions matched. An empty term (after trimming) answers nothing at once;
// otherwise progress goes out at the start, at every fifth session and at the end. A session
// whose data file is missing or cannot be opened is skipped.
Result<std::vector<TranscriptTextSearchResult>> search_transcript_content(
    HistoryState& state, std::string_view search_term, std::size_t max_results,
    const SearchProgress& progress, Location where = std::source_location::current());

}  // namespace razuvod::app::transcript
