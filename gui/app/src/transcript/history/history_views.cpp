/*
 * Converts between the store's history types and the views exchanged as JSON. A request comes in
 * through `read_json` and `to_query`; rows, interrupted sessions and totals go out through their
 * factory functions and `write_json`. The constexpr forms tie JSON keys to members, and a view's
 * form serves both its JSON and its type definition, so the two cannot drift apart. The factories
 * and `to_query` copy members by hand, so a new field has to be added there as well as in the
 * form. The one outside fact brought in is whether a data file is present on disk.
 */
#include "transcript/history/history_views.hpp"

#include <filesystem>
#include <iterator>
#include <type_traits>

#include <fmt/format.h>
#include <system_error>

#include "json/debug_text.hpp"
#include "json/record_form.hpp"
#include "transcript/history/module_path.hpp"
#include "util/time/local_date_time.hpp"

namespace razuvod::app::transcript {
namespace {

// Drives reading and the type definition. `to_query` and `write_debug` list the fields on their
// own, so a field added here alone would be accepted from the page but neither reach the store nor
// appear in the log.
constexpr auto QUERY_FORM = json::record_form<TranscriptHistoryQueryView>(
    {.name = "TranscriptHistoryQueryView",
     .module_path = TRANSCRIPT_MODULE,
     .docs = " 履歴一覧の検索条件"},
    json::field("title_filter", &TranscriptHistoryQueryView::title_filter, " タイトルの一部"),
    json::field("date_from", &TranscriptHistoryQueryView::date_from, " 作成日時の下限（RFC 3339）"),
    json::field("date_to", &TranscriptHistoryQueryView::date_to, " 作成日時の上限（RFC 3339）"),
    json::field("speaker_count_min", &TranscriptHistoryQueryView::speaker_count_min, ""),
    json::field("speaker_count_max", &TranscriptHistoryQueryView::speaker_count_max, ""),
    json::field("duration_min", &TranscriptHistoryQueryView::duration_min, " 秒"),
    json::field("duration_max", &TranscriptHistoryQueryView::duration_max, " 秒"),
    json::field("finished_only", &TranscriptHistoryQueryView::finished_only, ""),
    json::field("participant_filter", &TranscriptHistoryQueryView::participant_filter, ""),
    json::field("tag_filter", &TranscriptHistoryQueryView::tag_filter, ""),
    json::field("order_by", &TranscriptHistoryQueryView::order_by, ""),
    json::field("order_desc", &TranscriptHistoryQueryView::order_desc, ""),
    json::field("limit", &TranscriptHistoryQueryView::limit, ""),
    json::field("offset", &TranscriptHistoryQueryView::offset, ""));

// A member listed here but not set in `from_history_entry` would still compile and go out with its
// default value, because designated initializers may leave members out.
constexpr auto ENTRY_FORM = json::record_form<TranscriptHistoryEntryView>(
    {.name = "TranscriptHistoryEntryView",
     .module_path = TRANSCRIPT_MODULE,
     .docs = " 履歴セッション"},
    json::field("session_id", &TranscriptHistoryEntryView::session_id, ""),
    json::field("title", &TranscriptHistoryEntryView::title, ""),
    json::field("created_at", &TranscriptHistoryEntryView::created_at, " RFC 3339"),
    json::field("started_at", &TranscriptHistoryEntryView::started_at, " RFC 3339"),
    json::field("finished_at", &TranscriptHistoryEntryView::finished_at, " RFC 3339"),
    json::field("duration_seconds", &TranscriptHistoryEntryView::duration_seconds, ""),
    json::field("device_count", &TranscriptHistoryEntryView::device_count, ""),
    json::field("speaker_count", &TranscriptHistoryEntryView::speaker_count, ""),
    json::field("segment_count", &TranscriptHistoryEntryView::segment_count, ""),
    json::field("file_size_bytes", &TranscriptHistoryEntryView::file_size_bytes, ""),
    json::field("participants", &TranscriptHistoryEntryView::participants, ""),
    json::field("tags", &TranscriptHistoryEntryView::tags, ""),
    json::field("is_finished", &TranscriptHistoryEntryView::is_finished, ""),
    json::field("description", &TranscriptHistoryEntryView::description, ""),
    json::field("is_restorable", &TranscriptHistoryEntryView::is_restorable,
                " データファイルが存在し、開き直せるかどうか"));

constexpr auto INTERRUPTED_SESSION_FORM = json::record_form<InterruptedSessionView>(
    {.name = "InterruptedSessionView",
     .module_path = TRANSCRIPT_MODULE,
     .docs = " 前回の実行で録音が予期せず終了したセッション"},
    json::field("session_id", &InterruptedSessionView::session_id, ""),
    json::field("title", &InterruptedSessionView::title, ""),
    json::field("audio_folder", &InterruptedSessionView::audio_folder,
                " 録音された音声のあるフォルダー"));

// `total_count` covers the matches of the whole query, not the length of `entries`; the list
// command works out `has_more` from it.
constexpr auto HISTORY_SEARCH_RESULT_FORM = json::record_form<TranscriptHistorySearchResult>(
    {.name = "TranscriptHistorySearchResult",
     .module_path = TRANSCRIPT_MODULE,
     .docs = " 履歴一覧の1ページ"},
    json::field("entries", &TranscriptHistorySearchResult::entries, ""),
    json::field("total_count", &TranscriptHistorySearchResult::total_count, " 条件に合う件数"),
    json::field("has_more", &TranscriptHistorySearchResult::has_more, ""));

// `completion_rate` is a fraction, not a percentage: 3 completed sessions of 4 give 0.75. The
// members ending in `_display` are finished text, while the counts and the two ratios stay
// numbers.
constexpr auto STATISTICS_FORM = json::record_form<TranscriptHistoryStatisticsView>(
    {.name = "TranscriptHistoryStatisticsView",
     .module_path = TRANSCRIPT_MODULE,
     .docs = " 履歴の統計"},
    json::field("total_sessions", &TranscriptHistoryStatisticsView::total_sessions, ""),
    json::field("completed_sessions", &TranscriptHistoryStatisticsView::completed_sessions, ""),
    json::field("completion_rate", &TranscriptHistoryStatisticsView::completion_rate, ""),
    json::field("total_duration_display", &TranscriptHistoryStatisticsView::total_duration_display,
                ""),
    json::field("average_duration_display",
                &TranscriptHistoryStatisticsView::average_duration_display, ""),
    json::field("total_speakers", &TranscriptHistoryStatisticsView::total_speakers, ""),
    json::field("average_speakers", &TranscriptHistoryStatisticsView::average_speakers, ""),
    json::field("total_file_size_display",
                &TranscriptHistoryStatisticsView::total_file_size_display, ""));

// A range needs both ends: 2 and 5 give (2, 5), while 2 alone gives nullopt. The ends are not
// compared, so `low` may be above `high` in the result.
template <class T>
std::optional<std::pair<T, T>> both(const std::optional<T>& low, const std::optional<T>& high) {
    if (!low || !high) {
        return std::nullopt;
    }
    return std::pair{*low, *high};
}

std::optional<std::string> rfc3339(const std::optional<engine::LocalDateTime>& time) {
    return time ? std::optional(engine::to_rfc3339(*time)) : std::nullopt;
}

}  // namespace

engine::TranscriptHistoryQuery TranscriptHistoryQueryView::to_query() const {
    std::optional<std::pair<engine::LocalDateTime, engine::LocalDateTime>> date_range;
    // Each bound is parsed to an optional. If either text does not parse, `both` yields nullopt
    // and the query carries no date range, rather than the request failing.
    if (date_from && date_to) {
        const auto from = engine::parse_rfc3339(*date_from);
        const auto to = engine::parse_rfc3339(*date_to);
        date_range = both(from, to);
    }
    // Designated initializers must follow the declaration order of `TranscriptHistoryQuery`, so
    // reordering its members means reordering these lines.
    return {
        .title_filter = title_filter,
        .date_range = date_range,
        .speaker_count_range = both(speaker_count_min, speaker_count_max),
        .duration_range = both(duration_min, duration_max),
        .finished_only = finished_only,
        .participant_filter = participant_filter,
        .tag_filter = tag_filter,
        .order_by = order_by,
        .order_desc = order_desc,
        .limit = limit,
        .offset = offset,
    };
}

// The unnamed parameter carries no data; it lets overload resolution pick the reader by the wanted
// type, since the JSON argument is the same for other types.
json::ReadResult<TranscriptHistoryQueryView> read_json(const json::Tree& value,
                                                       json::As<TranscriptHistoryQueryView>) {
    return json::read_record<QUERY_FORM>(value);
}

// Appends to `out` without clearing it. A limit of 20 comes out as "limit: Some(20)" and an unset
// one as "limit: None".
void write_debug(std::string& out, const TranscriptHistoryQueryView& query) {
    const auto field = [&out](std::string_view name, const auto& value) {
        fmt::format_to(std::back_inserter(out), "{}: ", name);
        // Decided at compile time for the type at hand: types with `has_value()` are written as
        // None or Some, others as they are. Dereferencing a plain bool or string view in the first
        // branch would not compile.
        if constexpr (requires { value.has_value(); }) {
            if (!value) {
                out += "None";
            } else if constexpr (std::is_same_v<std::remove_cvref_t<decltype(*value)>,
                                                std::string>) {
                // Strings are quoted and escaped, so an empty filter shows as Some("") and cannot
                // be mistaken for None, and a quote inside the text cannot be read as its end.
                out += "Some(";
                json::append_debug_string(out, *value);
                out += ")";
            } else {
                fmt::format_to(std::back_inserter(out), "Some({})", *value);
            }
        } else {
            out += fmt::format("{}", value);
        }
        out += ", ";
    };
    out += "TranscriptHistoryQueryView { ";
    field("title_filter", query.title_filter);
    field("date_from", query.date_from);
    field("date_to", query.date_to);
    field("speaker_count_min", query.speaker_count_min);
    field("speaker_count_max", query.speaker_count_max);
    field("duration_min", query.duration_min);
    field("duration_max", query.duration_max);
    field("finished_only", query.finished_only);
    field("participant_filter", query.participant_filter);
    field("tag_filter", query.tag_filter);
    // The enum is turned into its name first, because the plain branch hands its value straight to
    // `fmt`.
    field("order_by", engine::history_order_by_name(query.order_by));
    field("order_desc", query.order_desc);
    field("limit", query.limit);
    field("offset", query.offset);
    // Drops the ", " that `field` left after the last entry. This relies on at least one field
    // having been written; otherwise it would cut into the opening brace text.
    out.resize(out.size() - 2);
    out += " }";
}

json::TypeDescription TranscriptHistoryQueryView::type_definition(json::TypeCatalogue& catalogue) {
    return json::record_type_definition<QUERY_FORM>(catalogue);
}

bool data_file_exists(const std::optional<std::string>& data_file_path) {
    if (!data_file_path) {
        return false;
    }
    std::error_code error;
    // This overload reports through `error` instead of throwing, and a path that does not exist
    // sets it as well, so the returned status is not needed. Links are followed, so a dangling one
    // counts as missing. A directory counts as present, and a path whose parent may not be
    // searched counts as absent.
    static_cast<void>(std::filesystem::status(*data_file_path, error));
    return !error;
}

// Does no disk access itself: the caller supplies `is_restorable`. `is_finished` is derived from
// `finished_at`, so the two cannot contradict each other, and a time that is not set stays unset
// instead of becoming an empty string.
TranscriptHistoryEntryView TranscriptHistoryEntryView::from_history_entry(
    const engine::TranscriptHistoryEntry& entry, bool is_restorable) {
    return {
        .session_id = entry.session_id,
        .title = entry.title,
        .created_at = engine::to_rfc3339(entry.created_at),
        .started_at = rfc3339(entry.started_at),
        .finished_at = rfc3339(entry.finished_at),
        .duration_seconds = entry.duration_seconds,
        .device_count = entry.device_count,
        .speaker_count = entry.speaker_count,
        .segment_count = entry.segment_count,
        .file_size_bytes = entry.file_size_bytes,
        .participants = entry.get_participants(),
        .tags = entry.get_tags(),
        .is_finished = entry.finished_at.has_value(),
        .description = entry.description,
        .is_restorable = is_restorable,
    };
}

// Looks at the disk at the moment of conversion, so `is_restorable` is a snapshot: the file may be
// removed before the page acts on it.
TranscriptHistoryEntryView TranscriptHistoryEntryView::of(
    const engine::TranscriptHistoryEntry& entry) {
    return from_history_entry(entry, data_file_exists(entry.data_file_path));
}

// Takes the folder from the row as stored, without checking that it still exists.
InterruptedSessionView InterruptedSessionView::of(const engine::TranscriptHistoryEntry& entry) {
    return {.session_id = entry.session_id,
            .title = entry.title,
            .audio_folder = entry.session_output_dir};
}

void write_json(json::Writer& writer, const InterruptedSessionView& view) {
    json::write_record<INTERRUPTED_SESSION_FORM>(writer, view);
}

json::TypeDescription InterruptedSessionView::type_definition(json::TypeCatalogue& catalogue) {
    return json::record_type_definition<INTERRUPTED_SESSION_FORM>(catalogue);
}

void write_json(json::Writer& writer, const TranscriptHistoryEntryView& view) {
    json::write_record<ENTRY_FORM>(writer, view);
}

json::TypeDescription TranscriptHistoryEntryView::type_definition(json::TypeCatalogue& catalogue) {
    return json::record_type_definition<ENTRY_FORM>(catalogue);
}

void write_json(json::Writer& writer, const TranscriptHistorySearchResult& result) {
    json::write_record<HISTORY_SEARCH_RESULT_FORM>(writer, result);
}

json::TypeDescription TranscriptHistorySearchResult::type_definition(
    json::TypeCatalogue& catalogue) {
    return json::record_type_definition<HISTORY_SEARCH_RESULT_FORM>(catalogue);
}

TranscriptHistoryStatisticsView TranscriptHistoryStatisticsView::from_statistics(
    const engine::TranscriptHistoryStatistics& statistics) {
    // The guard gives 0.0 for an empty history, where 0/0 would be NaN, which JSON has no number
    // for. The casts matter too: in integers, 3 of 4 would give 0.
    const auto ratio = [](std::int64_t part, std::int64_t whole) {
        return whole == 0 ? 0.0 : static_cast<double>(part) / static_cast<double>(whole);
    };
    // The average is shown in the total's form: a record holding it as its total.
    engine::TranscriptHistoryStatistics average;
    // The two averages have different divisors. With 5 sessions, 4 of them completed, 7200 seconds
    // and 10 speakers, the average duration is 7200 / 4 = 1800 seconds, while the average number
    // of speakers is 10 / 5 = 2.0.
    average.total_duration_seconds =
        statistics.completed_sessions == 0
            ? 0
            : statistics.total_duration_seconds / statistics.completed_sessions;
    return {
        .total_sessions = statistics.total_sessions,
        .completed_sessions = statistics.completed_sessions,
        .completion_rate = ratio(statistics.completed_sessions, statistics.total_sessions),
        .total_duration_display = statistics.total_duration_display(),
        .average_duration_display = average.total_duration_display(),
        .total_speakers = statistics.total_speakers,
        .average_speakers = ratio(statistics.total_speakers, statistics.total_sessions),
        .total_file_size_display = statistics.total_file_size_display(),
    };
}

void write_json(json::Writer& writer, const TranscriptHistoryStatisticsView& view) {
    json::write_record<STATISTICS_FORM>(writer, view);
}

json::TypeDescription TranscriptHistoryStatisticsView::type_definition(
    json::TypeCatalogue& catalogue) {
    return json::record_type_definition<STATISTICS_FORM>(catalogue);
}

}  // namespace razuvod::app::transcript
