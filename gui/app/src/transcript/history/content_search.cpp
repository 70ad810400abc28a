#include "transcript/history/content_search.hpp"

#include <algorithm>
#include <filesystem>
#include <map>
#include <system_error>

#include <fmt/format.h>

#include "json/record_form.hpp"
#include "log/log.hpp"
#include "transcript/history/history_state.hpp"
#include "transcript/history/history_views.hpp"
#include "transcript/history/log_target.hpp"
#include "transcript/history/unicode_text.hpp"
#include "util/time/local_date_time.hpp"

namespace razuvod::app::transcript {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view MODULE = "razuvod_lib::transcript";

constexpr auto MATCHED_SEGMENT_FORM = json::record_form<TranscriptMatchedSegment>(
    {.name = "TranscriptMatchedSegment",
     .module_path = MODULE,
     .docs = " 検索に一致したセグメント"},
    json::field("text", &TranscriptMatchedSegment::text, ""),
    json::field("start_time", &TranscriptMatchedSegment::start_time, " 秒"),
    json::field("end_time", &TranscriptMatchedSegment::end_time, " 秒"),
    json::field("speaker_name", &TranscriptMatchedSegment::speaker_name, ""),
    json::field("context_before", &TranscriptMatchedSegment::context_before, ""),
    json::field("context_after", &TranscriptMatchedSegment::context_after, ""));

constexpr auto SEARCH_RESULT_FORM = json::record_form<TranscriptTextSearchResult>(
    {.name = "TranscriptTextSearchResult",
     .module_path = MODULE,
     .docs = " セッションごとの検索結果"},
    json::field("session_id", &TranscriptTextSearchResult::session_id, ""),
    json::field("title", &TranscriptTextSearchResult::title, ""),
    json::field("created_at", &TranscriptTextSearchResult::created_at, " %Y-%m-%d %H:%M:%S"),
    json::field("matched_segments", &TranscriptTextSearchResult::matched_segments, ""),
    json::field("total_matches", &TranscriptTextSearchResult::total_matches, "",
                {.type = &json::primitive_type<json::Primitive::Usize>}));

constexpr const char* SEARCH_TIME_FORMAT = "%Y-%m-%d %H:%M:%S";

// What the walk counted, for its closing log lines.
struct WalkCounts {
    std::size_t processed = 0;
    std::size_t valid = 0;
    std::size_t invalid = 0;
};

// The trace report of every entry's data file before the walk.
void log_data_files(const std::vector<engine::TranscriptHistoryEntry>& entries) {
    RZ_TRACE(LOG_TARGET, "=== Detailed file information for all history entries ===");
    for (const engine::TranscriptHistoryEntry& entry : entries) {
        RZ_TRACE(LOG_TARGET, "Session ID: {}", entry.session_id);
        RZ_TRACE(LOG_TARGET, "  Title: {}", entry.title);
        RZ_TRACE(LOG_TARGET, "  Created: {}", engine::to_rfc3339(entry.created_at));
        if (!entry.data_file_path) {
            RZ_TRACE(LOG_TARGET, "  Data file path: NOT SET");
        } else {
            const fs::path path = *entry.data_file_path;
            RZ_TRACE(LOG_TARGET, "  Data file path: {}", path.string());
            std::error_code error;
            const fs::file_status status = fs::status(path, error);
            if (error) {
                RZ_TRACE(LOG_TARGET, "  File exists: false; parent folder: {}",
                         path.parent_path().string());
            } else {
                const auto size = fs::is_regular_file(status) ? fs::file_size(path, error) : 0;
                RZ_TRACE(LOG_TARGET, "  File exists: true, size: {} bytes, directory: {}", size,
                         fs::is_directory(status));
            }
        }
        RZ_TRACE(LOG_TARGET, "  ---");
    }
}

// The matches of one entry's session, or none when its data file is missing or cannot be
// opened; a failure inside an opened database ends the search.
Result<std::optional<std::vector<TranscriptMatchedSegment>>> search_session(
    const engine::TranscriptHistoryEntry& entry, std::string_view lowered_term, WalkCounts& counts,
    Location where) {
    const fs::path path = *entry.data_file_path;
    RZ_DEBUG(LOG_TARGET, "Processing session {}: data_file_path = {}", entry.session_id,
             path.string());
    if (!data_file_exists(entry.data_file_path)) {
        RZ_ERROR(LOG_TARGET, "Session {}: File does not exist: {:?}", entry.session_id,
                 path.filename().string());
        ++counts.invalid;
        return std::nullopt;
    }
    Result<engine::TranscriptInstance> instance = engine::TranscriptInstance::create(path);
    if (!instance) {
        RZ_ERROR(LOG_TARGET, "Session {}: Failed to load transcript data from {:?}: {}",
                 entry.session_id, path.string(), instance.error().debug_string());
        ++counts.invalid;
        return std::nullopt;
    }
    ++counts.valid;
    auto matches = RZ_TRY_AT(where, search_in_transcript_data(*instance, lowered_term, where));
    RZ_TRACE(LOG_TARGET, "Session {}: Search completed, found {} matches", entry.session_id,
             matches.size());
    return std::optional(std::move(matches));
}

}  // namespace

void write_json(json::Writer& writer, const TranscriptMatchedSegment& segment) {
    json::write_record<MATCHED_SEGMENT_FORM>(writer, segment);
}

json::TypeDescription TranscriptMatchedSegment::type_definition(json::TypeCatalogue& catalogue) {
    return json::record_type_definition<MATCHED_SEGMENT_FORM>(catalogue);
}

void write_json(json::Writer& writer, const TranscriptTextSearchResult& result) {
    json::write_record<SEARCH_RESULT_FORM>(writer, result);
}

json::TypeDescription TranscriptTextSearchResult::type_definition(json::TypeCatalogue& catalogue) {
    return json::record_type_definition<SEARCH_RESULT_FORM>(catalogue);
}

Result<std::vector<TranscriptMatchedSegment>> search_in_transcript_data(
    engine::TranscriptInstance& instance, std::string_view lowered_term, Location where) {
    const auto transcriptions = RZ_TRY_AT(where, instance.get_all_transcriptions());
    const auto speakers = RZ_TRY_AT(where, instance.get_all_speakers());
    RZ_TRACE(LOG_TARGET,
             "Searching in transcript data: {} transcripts, {} speakers, search term: '{}'",
             transcriptions.size(), speakers.size(), lowered_term);
    std::map<std::int64_t, std::string> speaker_names;
    for (const engine::SpeakerV1& speaker : speakers) {
        speaker_names.emplace(speaker.id, speaker.name);
    }

    std::vector<TranscriptMatchedSegment> matches;
    for (std::size_t t = 0; t < transcriptions.size(); ++t) {
        const engine::TranscriptDataV1& transcription = transcriptions[t];
        std::optional<std::string> speaker_name;
        if (!transcription.speaker.empty()) {
            if (auto found = speaker_names.find(transcription.speaker.front().speaker_id);
                found != speaker_names.end()) {
                speaker_name = found->second;
            }
        }
        const auto& segments = transcription.transcript;
        for (std::size_t s = 0; s < segments.size(); ++s) {
            if (to_lower_unicode(segments[s].text).find(lowered_term) == std::string::npos) {
                continue;
            }
            RZ_TRACE(LOG_TARGET, "MATCH found in segment {}-{}: '{}'", t, s, segments[s].text);
            matches.push_back({
                .text = segments[s].text,
                .start_time = segments[s].global_start,
                .end_time = segments[s].global_end,
                .speaker_name = speaker_name,
                .context_before = s > 0 ? std::optional(segments[s - 1].text) : std::nullopt,
                .context_after =
                    s + 1 < segments.size() ? std::optional(segments[s + 1].text) : std::nullopt,
            });
        }
    }
    std::ranges::stable_sort(matches, {}, &TranscriptMatchedSegment::start_time);
    RZ_DEBUG(LOG_TARGET, "Search completed: {} total matches found", matches.size());
    return matches;
}

Result<std::vector<TranscriptTextSearchResult>> search_transcript_content(
    HistoryState& state, std::string_view search_term, std::size_t max_results,
    const SearchProgress& progress, Location where) {
    const std::string_view trimmed = trim_unicode_white_space(search_term);
    if (trimmed.empty()) {
        return {};
    }
    const std::string lowered = to_lower_unicode(trimmed);
    RZ_TRACE(LOG_TARGET, "=== Starting transcript content search for: '{}' ===", lowered);
    progress("検索を開始しています...");

    const auto history = state.read();
    const engine::TranscriptHistoryQuery newest_first{
        .order_by = engine::TranscriptHistoryOrderBy::CreatedAt, .order_desc = true};
    const auto entries = RZ_TRY_AT(where, history->history_db().search_history(newest_first));
    RZ_INFO(LOG_TARGET, "Found {} history entries to search", entries.size());
    if (log::enabled(log::Level::Trace, LOG_TARGET)) {
        log_data_files(entries);
    }
    RZ_TRACE(LOG_TARGET, "=== Starting search process ===");

    std::vector<TranscriptTextSearchResult> results;
    WalkCounts counts;
    for (const engine::TranscriptHistoryEntry& entry : entries) {
        if (results.size() >= max_results) {
            break;
        }
        ++counts.processed;
        if (counts.processed % 5 == 0) {
            progress(fmt::format("検索中... ({}/{})", counts.processed, entries.size()));
        }
        if (!entry.data_file_path) {
            RZ_DEBUG(LOG_TARGET, "Skipping session {} (no data_file_path)", entry.session_id);
            continue;
        }
        auto matches = RZ_TRY_AT(where, search_session(entry, lowered, counts, where));
        if (!matches || matches->empty()) {
            continue;
        }
        const std::size_t total = matches->size();
        results.push_back({
            .session_id = entry.session_id,
            .title = entry.title,
            .created_at = engine::format_local(entry.created_at, SEARCH_TIME_FORMAT),
            .matched_segments = std::move(*matches),
            .total_matches = total,
        });
    }

    progress("検索完了");
    RZ_TRACE(LOG_TARGET, "=== Search completed ===");
    RZ_INFO(LOG_TARGET, "Results found: {} sessions with matches", results.size());
    RZ_INFO(LOG_TARGET, "Processed: {}, Valid files: {}, Invalid files: {}", counts.processed,
            counts.valid, counts.invalid);
    RZ_TRACE(LOG_TARGET, "Search term: '{}'", lowered);
    return results;
}

}  // namespace razuvod::app::transcript
