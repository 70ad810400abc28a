/*
 * Turns history rows and session databases into text by appending to one string through `line`.
 * Both commands take a read guard first and keep it in a named local, so the lock lasts until the
 * text is complete. In the single-session report, a condition that belongs in the report adds a
 * line and returns the text gathered so far. An error passed up by `RZ_TRY` instead discards that
 * text and becomes the command's error. Which of the two a failure becomes is therefore decided by
 * whether the call is wrapped in `RZ_TRY`.
 */
#include "transcript/history/debug_commands.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <iterator>

#include <fmt/format.h>

#include "error/process_result.hpp"
#include "json/debug_text.hpp"
#include "transcript/history/history_state.hpp"
#include "transcript/history/history_views.hpp"
#include "transcript_data/instance/transcript_instance.hpp"
#include "util/time/local_date_time.hpp"

namespace razuvod::app::commands::bodies {
namespace {

// The segments of a transcription shown in full; the rest are counted.
constexpr std::size_t SEGMENTS_SHOWN = 3;
// Passed to the query as its limit; the heading prints the number of rows that came back, so a
// history of four sessions reads "Latest 4 sessions:".
constexpr std::int64_t SUMMARY_SESSIONS = 10;

// "2026-03-01 11:00:00 +01:00", with the fraction of the second when it is not zero.
std::string time_stamp(const engine::LocalDateTime& time) {
    const std::string rfc3339 = engine::to_rfc3339(time);
    const std::string_view text = rfc3339;
    // Cutting from the end leaves room for a fraction of any length. For
    // "2026-03-01T11:00:00+01:00" (25 characters) this is 19, so the time is the 8 characters from
    // position 11. The text must end in a six-character numeric offset; a bare "Z" would put the
    // cut inside the time.
    const std::size_t offset_at = text.size() - 6;  // "+01:00"
    return fmt::format("{} {} {}", text.substr(0, 10), text.substr(11, offset_at - 11),
                       text.substr(offset_at));
}

// None, or Some("path") with quotes and backslashes escaped.
std::string optional_path(const std::optional<std::string>& path) {
    if (!path) {
        return "None";
    }
    std::string text = "Some(";
    // The quotes around the path come from this call, so a path that is set but empty still reads
    // differently from None.
    json::append_debug_string(text, *path);
    text += ')';
    return text;
}

// The shortest decimal text of a number of seconds ("2" for 2.0, "1.5").
std::string seconds(double value) {
    // The shortest round-trip form of a double needs at most 24 characters, as in
    // "-1.7976931348623157e+308", so 32 are enough; the `fmt` branch below is a fallback should
    // `to_chars` report an error.
    std::array<char, 32> buffer{};
    const auto [end, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    return error == std::errc{} ? std::string(buffer.data(), end) : fmt::format("{}", value);
}

// `fmt::format_string` is checked against the argument types at compile time, so the format has to
// be a constant expression; text known only at run time goes in as an argument.
template <class... Args>
void line(std::string& out, fmt::format_string<Args...> format, Args&&... args) {
    fmt::format_to(std::back_inserter(out), format, std::forward<Args>(args)...);
    out += '\n';
}

// The counts, speakers and transcriptions of an opened session database.
Result<void> write_database_report(std::string& out, engine::TranscriptInstance& instance) {
    // The three reads come before the first line is appended. A failure in one of them leaves
    // through the caller's `RZ_TRY`, which drops the session's header lines as well.
    const auto transcriptions = RZ_TRY(instance.get_all_transcriptions());
    const auto speakers = RZ_TRY(instance.get_all_speakers());
    const auto devices = RZ_TRY(instance.get_audio_devices());
    line(out, "Transcripts count: {}", transcriptions.size());
    line(out, "Speakers count: {}", speakers.size());
    line(out, "Audio devices count: {}", devices.size());
    line(out, "");
    line(out, "Speakers:");
    for (const engine::SpeakerV1& speaker : speakers) {
        line(out, "  ID: {}, Name: '{}', Auto: {}", speaker.id, speaker.name,
             speaker.auto_generated);
    }
    line(out, "");
    line(out, "Transcripts:");
    for (std::size_t t = 0; t < transcriptions.size(); ++t) {
        const engine::TranscriptDataV1& transcription = transcriptions[t];
        const auto& segments = transcription.transcript;
        line(out, "  Transcript {}: device_id={}, segments={}, speakers={}", t,
             transcription.device_id, segments.size(), transcription.speaker.size());
        // With 5 segments, 3 are printed and the line after the loop says "2 more"; with 2, both
        // are printed and that line is left out.
        const std::size_t shown = std::min(segments.size(), SEGMENTS_SHOWN);
        for (std::size_t s = 0; s < shown; ++s) {
            line(out, "    Segment {}: '{}' ({}s-{}s)", s, segments[s].text,
                 seconds(segments[s].global_start), seconds(segments[s].global_end));
        }
        if (segments.size() > shown) {
            line(out, "    ... and {} more segments", segments.size() - shown);
        }
    }
    return {};
}

}  // namespace

CommandResult<Text> transcript_debug_transcript_data(HistoryState& state, Text session_id) {
    return process_result_async([&]() -> Result<Text> {
        const auto history = state.read();
        // Two outcomes are kept apart here: a failed read leaves through `RZ_TRY`, while an empty
        // optional means the read worked and no such session exists.
        const auto entry = RZ_TRY(history->history_db().get_history(session_id));
        if (!entry) {
            return fmt::format("Session '{}' not found", session_id);
        }
        std::string out;
        line(out, "Session: {}", entry->session_id);
        line(out, "Title: {}", entry->title);
        line(out, "Created: {}", time_stamp(entry->created_at));
        line(out, "Data file path: {}", optional_path(entry->data_file_path));
        if (!entry->data_file_path) {
            line(out, "No data file path set");
            return out;
        }
        const bool file_exists = transcript::data_file_exists(entry->data_file_path);
        line(out, "File exists: {}", file_exists);
        if (!file_exists) {
            line(out, "Data file does not exist");
            return out;
        }
        // Kept as a `Result` rather than unwrapped with `RZ_TRY`, so that a database that will not
        // open becomes a line of the report below the details already gathered.
        Result<engine::TranscriptInstance> instance =
            engine::TranscriptInstance::create(*entry->data_file_path);
        if (!instance) {
            line(out, "Failed to load transcript data: {}", instance.error().debug_string());
            return out;
        }
        RZ_TRY(write_database_report(out, *instance));
        return out;
    });
}

CommandResult<Text> transcript_debug_all_sessions_summary(HistoryState& state) {
    return process_result_async([&]() -> Result<Text> {
        const auto history = state.read();
        const auto entries = RZ_TRY(history->history_db().search_history(
            {.order_by = engine::TranscriptHistoryOrderBy::CreatedAt,
             .order_desc = true,
             .limit = SUMMARY_SESSIONS}));
        std::string out;
        line(out, "Latest {} sessions:", entries.size());
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const engine::TranscriptHistoryEntry& entry = entries[i];
            line(out, "{}. Session: {} ({})", i + 1, entry.session_id, entry.title);
            line(out, "   Created: {}", time_stamp(entry.created_at));
            line(out, "   Data file: {}", optional_path(entry.data_file_path));
            // An entry without a path gets no "File exists" line, since "Data file: None" already
            // answers it.
            if (entry.data_file_path) {
                line(out, "   File exists: {}", transcript::data_file_exists(entry.data_file_path));
            }
            line(out, "");
        }
        return out;
    });
}

}  // namespace razuvod::app::commands::bodies
