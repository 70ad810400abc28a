/*
 * Searches the stored sessions for a term without regard to case and returns, per session, the
 * matching segments with their neighbours and speakers. search_transcript_content lowers the term
 * once, walks the history newest first and hands each entry to search_session, which opens the
 * data file read-only and passes the connection to search_in_transcript_data. A session file that
 * is missing or does not open is logged and counted, while an error in reading its segments or
 * speakers ends the whole search.
 */
#include "transcript/history/content_search.hpp"

#include <algorithm>
#include <filesystem>
#include <map>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "error/engine_error.hpp"
#include "json/record_form.hpp"
#include "log/log.hpp"
#include "sqlite/migrations.hpp"
#include "sqlite/statement.hpp"
#include "transcript/history/history_state.hpp"
#include "transcript/history/history_views.hpp"
#include "transcript/history/log_target.hpp"
#include "transcript/history/module_path.hpp"
#include "transcript/history/unicode_text.hpp"
#include "utf8/white_space.hpp"
#include "util/time/local_date_time.hpp"

namespace razuvod::app::transcript {
namespace {

namespace fs = std::filesystem;

// Serves both write_json and type_definition, so the written record and its described type cannot
// drift apart; a new member has to be added here to appear in either.
constexpr auto MATCHED_SEGMENT_FORM = json::record_form<TranscriptMatchedSegment>(
    {.name = "TranscriptMatchedSegment",
     .module_path = TRANSCRIPT_MODULE,
     .docs = " 検索に一致したセグメント"},
    json::field("text", &TranscriptMatchedSegment::text, ""),
    json::field("start_time", &TranscriptMatchedSegment::start_time, " 秒"),
    json::field("end_time", &TranscriptMatchedSegment::end_time, " 秒"),
    json::field("speaker_name", &TranscriptMatchedSegment::speaker_name, ""),
    json::field("context_before", &TranscriptMatchedSegment::context_before, ""),
    json::field("context_after", &TranscriptMatchedSegment::context_after, ""));

constexpr auto TEXT_SEARCH_RESULT_FORM = json::record_form<TranscriptTextSearchResult>(
    {.name = "TranscriptTextSearchResult",
     .module_path = TRANSCRIPT_MODULE,
     .docs = " セッションごとの検索結果"},
    json::field("session_id", &TranscriptTextSearchResult::session_id, ""),
    json::field("title", &TranscriptTextSearchResult::title, ""),
    json::field("created_at", &TranscriptTextSearchResult::created_at, " %Y-%m-%d %H:%M:%S"),
    json::field("matched_segments", &TranscriptTextSearchResult::matched_segments, ""),
    json::field("total_matches", &TranscriptTextSearchResult::total_matches, "",
                {.type = &json::primitive_type<json::Primitive::Usize>}));

// Has to stay in step with the format named in the docs of created_at in TEXT_SEARCH_RESULT_FORM.
constexpr const char* SEARCH_TIME_FORMAT = "%Y-%m-%d %H:%M:%S";

// What the walk counted, for its closing log lines.
struct WalkCounts {
    // Every entry reached counts as processed, but one without a data file path is neither valid
    // nor invalid, so the three need not add up.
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
                // The size is asked only of a regular file; a folder at this path is reported with
                // 0 bytes.
                const auto size = fs::is_regular_file(status) ? fs::file_size(path, error) : 0;
                RZ_TRACE(LOG_TARGET, "  File exists: true, size: {} bytes, directory: {}", size,
                         fs::is_directory(status));
            }
        }
        RZ_TRACE(LOG_TARGET, "  ---");
    }
}

// One session database on a read-only connection, without the session's set-up (migration,
// indexes, speaker separator): a search writes nothing to the file. A file of a newer program is
// refused as opening it for recording would be; none answers a file without a schema yet (an
// empty one), which holds nothing to search.
Result<std::optional<sqlite::Connection>> open_for_search(const fs::path& path, Location where) {
    sqlite::Connection connection = RZ_TRY_AT(where, sqlite::Connection::open_read_only(path));
    const std::int64_t version = RZ_TRY_AT(where, sqlite::user_version(connection));
    // Only newer versions are refused. An older one is searched as it stands, with no migration,
    // so the queries in this search may use only tables and columns that older schemas have too.
    if (version > engine::TRANSCRIPT_DATA_SCHEMA_VERSION) {
        return fail(engine::EngineError::save_data_newer_version(), where);
    }
    if (version == 0) {
        return std::nullopt;
    }
    return std::optional(std::move(connection));
}

// The matches of one entry's session, or none when its data file is missing or cannot be
// opened; a failure inside an opened database ends the search.
Result<std::optional<std::vector<TranscriptMatchedSegment>>> search_session(
    const engine::TranscriptHistoryEntry& entry, std::string_view lowered_term, WalkCounts& counts,
    Location where) {
    // Dereferenced without a check: the caller has to pass over entries that have no path.
    const fs::path path = *entry.data_file_path;
    RZ_DEBUG(LOG_TARGET, "Processing session {}: data_file_path = {}", entry.session_id,
             path.string());
    if (!data_file_exists(entry.data_file_path)) {
        RZ_ERROR(LOG_TARGET, "Session {}: File does not exist: {:?}", entry.session_id,
                 path.filename().string());
        ++counts.invalid;
        return std::nullopt;
    }
    Result<std::optional<sqlite::Connection>> connection = open_for_search(path, where);
    // Logged and swallowed on purpose of the walk: one damaged or too new session must not hide
    // the matches in the others.
    if (!connection) {
        RZ_ERROR(LOG_TARGET, "Session {}: Failed to load transcript data from {:?}: {}",
                 entry.session_id, path.string(), connection.error().debug_string());
        ++counts.invalid;
        return std::nullopt;
    }
    ++counts.valid;
    // A file without a schema counts as valid and gives an empty list, which the caller treats
    // like a session without matches.
    if (!*connection) {
        return std::optional(std::vector<TranscriptMatchedSegment>{});
    }
    auto matches = RZ_TRY_AT(where, search_in_transcript_data(**connection, lowered_term, where));
    RZ_TRACE(LOG_TARGET, "Session {}: Search completed, found {} matches", entry.session_id,
             matches.size());
    return std::optional(std::move(matches));
}

// A match with the earliest global start of its transcription, by which a session orders its
// transcriptions.
struct Found {
    // transcription_start stays 0.0 until the transcription's last row has been read, since its
    // minimum is not known before.
    TranscriptMatchedSegment match;
    std::int64_t transcription_id = 0;
    double transcription_start = 0.0;
};

// The speaker of each transcription, its candidate stored first, named after the first speaker
// row of that id; only the transcriptions in `wanted`.
Result<std::unordered_map<std::int64_t, std::string>> read_speaker_names(
    sqlite::Connection& connection, const std::unordered_set<std::int64_t>& wanted) {
    std::unordered_map<std::int64_t, std::int64_t> speaker_of;
    {
        sqlite::Statement rows = RZ_TRY(
            connection.prepare("SELECT transcription_id, speaker_id FROM speaker_probabilities "
                               "ORDER BY transcription_id, id"));
        while (RZ_TRY(rows.step())) {
            // Rows whose transcription id is no integer, such as NULL, cannot belong to a wanted
            // transcription.
            if (rows.column_type_name(0) != "Integer") {
                continue;
            }
            const std::int64_t transcription_id = RZ_TRY(rows.int64_at(0));
            // The rows come ordered by id within a transcription, so the first one wins: with
            // speaker 3 stored before speaker 5 for transcription 7, speaker 3 is kept.
            if (wanted.contains(transcription_id) && !speaker_of.contains(transcription_id)) {
                speaker_of.emplace(transcription_id, RZ_TRY(rows.int64_at(1)));
            }
        }
    }
    std::map<std::int64_t, std::string> speaker_names;
    sqlite::Statement rows = RZ_TRY(connection.prepare("SELECT id, name FROM speakers"));
    while (RZ_TRY(rows.step())) {
        if (!rows.is_null(0)) {
            // emplace keeps the entry already there, so a repeated id retains the name read first.
            speaker_names.emplace(RZ_TRY(rows.int64_at(0)), RZ_TRY(rows.text_at(1)));
        }
    }
    std::unordered_map<std::int64_t, std::string> names;
    for (const auto& [transcription_id, speaker_id] : speaker_of) {
        // A speaker id without a row in speakers gives no name; the match then keeps its
        // speaker_name unset.
        if (const auto name = speaker_names.find(speaker_id); name != speaker_names.end()) {
            names.emplace(transcription_id, name->second);
        }
    }
    return names;
}

// The ids of the session's transcription rows.
Result<std::unordered_set<std::int64_t>> read_transcription_ids(sqlite::Connection& connection) {
    sqlite::Statement rows = RZ_TRY(connection.prepare("SELECT id FROM transcriptions"));
    std::unordered_set<std::int64_t> ids;
    while (RZ_TRY(rows.step())) {
        ids.insert(RZ_TRY(rows.int64_at(0)));
    }
    return ids;
}

}  // namespace

void write_json(json::Writer& writer, const TranscriptMatchedSegment& segment) {
    json::write_record<MATCHED_SEGMENT_FORM>(writer, segment);
}

json::TypeDescription TranscriptMatchedSegment::type_definition(json::TypeCatalogue& catalogue) {
    return json::record_type_definition<MATCHED_SEGMENT_FORM>(catalogue);
}

void write_json(json::Writer& writer, const TranscriptTextSearchResult& result) {
    json::write_record<TEXT_SEARCH_RESULT_FORM>(writer, result);
}

json::TypeDescription TranscriptTextSearchResult::type_definition(json::TypeCatalogue& catalogue) {
    return json::record_type_definition<TEXT_SEARCH_RESULT_FORM>(catalogue);
}

// Expects a term already lowered by to_lower_unicode; a capital letter left in it would match
// nothing. An empty term would match every segment, which the caller prevents.
Result<std::vector<TranscriptMatchedSegment>> search_in_transcript_data(
    sqlite::Connection& session, std::string_view lowered_term, Location where) {
    // One pass over the segments of the session's transcriptions, by transcription and start:
    // a segment's neighbours are the rows before and after it within its transcription. Rows of
    // no stored transcription are passed over, as a join with the transcriptions would drop
    // them; the ids are looked up once per transcription rather than once per row.
    const std::unordered_set<std::int64_t> transcriptions =
        RZ_TRY_AT(where, read_transcription_ids(session));
    sqlite::Statement rows = RZ_TRY_AT(
        where, session.prepare("SELECT transcription_id, text, global_start, global_end FROM "
                               "segments ORDER BY transcription_id, start, id"));
    // Filled in row order, so the matches of one transcription lie next to each other and the
    // newest is at the back; both context_after and close_transcription rely on this.
    std::vector<Found> found;
    std::unordered_set<std::int64_t> matched_transcriptions;
    std::optional<std::int64_t> transcription_id;
    std::size_t transcription_found = 0;  // the first match of the current transcription
    double transcription_start = 0.0;
    // Writes the final minimum into the matches from transcription_found on, that is, those of the
    // transcription just ended. It has to run before transcription_found moves on.
    const auto close_transcription = [&] {
        for (std::size_t i = transcription_found; i < found.size(); ++i) {
            found[i].transcription_start = transcription_start;
        }
    };
    std::string previous;
    bool has_previous = false;
    bool awaiting_after = false;
    std::string lowered;
    std::size_t segments_read = 0;
    std::optional<std::int64_t> passed_over;
    while (RZ_TRY_AT(where, rows.step())) {
        // Only an integer can equal a stored transcription id (the column's affinity makes
        // every integral value one).
        if (rows.column_type_name(0) != "Integer") {
            continue;
        }
        const std::int64_t id = RZ_TRY_AT(where, rows.int64_at(0));
        // Sorting puts all rows of an unknown transcription together, so after the first one the
        // rest are skipped by this comparison without another look-up.
        if (id == passed_over) {
            continue;
        }
        // The current transcription is known to be stored, so its further rows skip the set
        // look-up.
        if (id != transcription_id && !transcriptions.contains(id)) {
            passed_over = id;
            continue;
        }
        const std::string_view text = RZ_TRY_AT(where, rows.text_view_at(1));
        const double global_start = RZ_TRY_AT(where, rows.double_at(2));
        const double global_end = RZ_TRY_AT(where, rows.double_at(3));
        ++segments_read;
        // A new transcription: the old one is closed first, then the start and the neighbour flags
        // are reset so that no context crosses from one transcription into the next. On the first
        // row found is still empty and closing does nothing.
        if (id != transcription_id) {
            close_transcription();
            transcription_id = id;
            transcription_found = found.size();
            transcription_start = global_start;
            has_previous = false;
            awaiting_after = false;
        }
        // The rows are ordered by start, not by global_start, so the earliest is tracked here:
        // global starts of 12.0 and then 11.5 give 11.5.
        transcription_start = std::min(transcription_start, global_start);
        // Has to come before this row's own match is added, as found.back() must still be the
        // previous match. With "foo" sought in "a foo", "foo b", the second row first becomes the
        // first match's context_after and is then a match itself.
        if (awaiting_after) {
            found.back().match.context_after = std::string(text);
            awaiting_after = false;
        }
        to_lower_unicode(text, lowered);
        // A plain substring test on lowered text: "foo" also matches inside "Foobar". The stored
        // match keeps the original spelling.
        if (lowered.find(lowered_term) != std::string::npos) {
            RZ_TRACE(LOG_TARGET, "MATCH found in transcription {}: '{}'", id, text);
            found.push_back(
                {.match = {.text = std::string(text),
                           .start_time = global_start,
                           .end_time = global_end,
                           .context_before = has_previous ? std::optional(previous) : std::nullopt},
                 .transcription_id = id});
            matched_transcriptions.insert(id);
            awaiting_after = true;
        }
        // Copied because text is a view into the current row, which the next step may invalidate;
        // the copy is the context_before of a match in the next row.
        previous.assign(text);
        has_previous = true;
    }
    // No further row announces the end of the last transcription, so its matches get their start
    // here.
    close_transcription();
    RZ_TRACE(LOG_TARGET, "Searched {} segments for '{}'", segments_read, lowered_term);

    std::vector<TranscriptMatchedSegment> matches;
    // Without a match the speaker tables are not read at all.
    if (found.empty()) {
        return matches;
    }
    const auto speaker_names =
        RZ_TRY_AT(where, read_speaker_names(session, matched_transcriptions));
    // Found in transcription order; the session lists its transcriptions by earliest start.
    std::ranges::stable_sort(found, [](const Found& a, const Found& b) {
        // Equal match times are settled by the transcription's start: two matches at 5.0 in
        // transcriptions starting at 4.0 and 3.0 put the latter first. The stable sort leaves full
        // ties in transcription, start and id order.
        return std::pair(a.match.start_time, a.transcription_start) <
               std::pair(b.match.start_time, b.transcription_start);
    });
    matches.reserve(found.size());
    for (Found& f : found) {
        if (const auto name = speaker_names.find(f.transcription_id); name != speaker_names.end()) {
            f.match.speaker_name = name->second;
        }
        matches.push_back(std::move(f.match));
    }
    RZ_DEBUG(LOG_TARGET, "Search completed: {} total matches found", matches.size());
    return matches;
}

Result<std::vector<TranscriptTextSearchResult>> search_transcript_content(
    HistoryState& state, std::string_view search_term, std::size_t max_results,
    const SearchProgress& progress, Location where) {
    const std::string_view trimmed = utf8::trim_white_space(search_term);
    // A term of nothing but white space gives no results, and progress is not called.
    if (trimmed.empty()) {
        return {};
    }
    // Lowered by the same function as the segment text, so both sides fold alike.
    const std::string lowered = to_lower_unicode(trimmed);
    RZ_TRACE(LOG_TARGET, "=== Starting transcript content search for: '{}' ===", lowered);
    progress("検索を開始しています...");

    const auto history = state.read();
    // The limit cuts the walk short, so this order decides which sessions survive it: the most
    // recently created ones.
    const engine::TranscriptHistoryQuery newest_first{
        .order_by = engine::TranscriptHistoryOrderBy::CreatedAt, .order_desc = true};
    const auto entries = RZ_TRY_AT(where, history->history_db().search_history(newest_first));
    RZ_INFO(LOG_TARGET, "Found {} history entries to search", entries.size());
    // Guarded because the report asks the file system about every entry, which is wasted when its
    // lines would be dropped.
    if (log::enabled(log::Level::Trace, LOG_TARGET)) {
        log_data_files(entries);
    }
    RZ_TRACE(LOG_TARGET, "=== Starting search process ===");

    std::vector<TranscriptTextSearchResult> results;
    WalkCounts counts;
    for (const engine::TranscriptHistoryEntry& entry : entries) {
        // The limit counts sessions with a match, not segments or files read; 0 ends the walk
        // before its first entry.
        if (results.size() >= max_results) {
            break;
        }
        ++counts.processed;
        // Reported at every fifth entry: 12 entries give 5/12 and 10/12, and the end is announced
        // separately after the loop.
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
        // Taken before the list is moved into the result, after which its size could no longer be
        // relied on.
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
