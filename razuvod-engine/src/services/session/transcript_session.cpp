/*
 * Creates session records, marks them finished and converts them to and from history rows. A
 * record starts with a fresh id and creation time, mark_finished fills in its end, and
 * from_session writes it to a row that from_history_entry can load again. The two directions are
 * not mirror images: from_session does not copy the tags, sets the priority to 0 and takes the
 * moment of conversion as updated_at.
 */
#include "services/session/transcript_session.hpp"

#include <algorithm>

#include "json/writer.hpp"
#include "utf8/utf8.hpp"
#include "util/id/random_uuid.hpp"

namespace razuvod::engine {
namespace {

// The path as text; bytes that are not UTF-8 become U+FFFD.
std::optional<std::string> path_text(const std::optional<std::filesystem::path>& path) {
    if (!path) {
        return std::nullopt;
    }
    // This works one way only: a path whose bytes were replaced does not become the original path
    // again in text_path.
    return utf8::repaired(path->native(), utf8::IllFormed::MaximalSubpart);
}

std::optional<std::filesystem::path> text_path(std::optional<std::string>&& text) {
    if (!text) {
        return std::nullopt;
    }
    return std::filesystem::path(std::move(*text));
}

// A compact JSON array of the names (["山田","Bob"]); none for no names.
std::optional<std::string> participants_json(const std::vector<std::string>& names) {
    if (names.empty()) {
        return std::nullopt;
    }
    std::string out;
    json::Writer writer(out);
    writer.begin_array();
    for (const std::string& name : names) {
        writer.string(name);
    }
    writer.end_array();
    return out;
}

template <class Unsigned>
std::optional<std::int64_t> signed_count(const std::optional<Unsigned>& value) {
    if (!value) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(*value);
}

}  // namespace

std::string default_session_title(const LocalDateTime& created_at) {
    return format_local(created_at, DEFAULT_SESSION_TITLE_FORMAT);
}

TranscriptSession TranscriptSession::create(std::string title) {
    TranscriptSession session;
    session.session_id = random_uuid_text();
    session.title = std::move(title);
    session.created_at = LocalDateTime::now();
    session.updated_at = session.created_at;
    return session;
}

TranscriptSession TranscriptSession::new_with_datetime_title() {
    TranscriptSession session = create("");
    // A second clock reading could fall in the next minute; the title would then differ from the
    // one recomputed from created_at and no longer count as untouched.
    session.title = default_session_title(session.created_at);
    return session;
}

TranscriptSession TranscriptSession::from_history_entry(TranscriptHistoryEntry entry) {
    TranscriptSession session;
    // Taken before the moves below, while the entry is still whole.
    session.participants = entry.get_participants();
    session.session_id = std::move(entry.session_id);
    session.title = std::move(entry.title);
    session.description = std::move(entry.description);
    session.tags = std::move(entry.tags);
    session.priority = entry.priority;
    session.created_at = entry.created_at;
    session.updated_at = entry.updated_at;
    session.started_at = entry.started_at;
    session.finished_at = entry.finished_at;
    if (entry.duration_seconds && *entry.duration_seconds >= 0) {
        session.duration = std::chrono::seconds{*entry.duration_seconds};
    }
    // The clamp has to come before the cast: -1 cast directly would become 18446744073709551615.
    session.speaker_count =
        static_cast<std::uint64_t>(std::max<std::int64_t>(entry.speaker_count, 0));
    session.device_count =
        static_cast<std::uint64_t>(std::max<std::int64_t>(entry.device_count, 0));
    // An absent count stays unset, so a row that was never counted differs from one with 0
    // segments.
    if (entry.segment_count) {
        session.segment_count = std::max<std::int64_t>(*entry.segment_count, 0);
    }
    if (entry.file_size_bytes && *entry.file_size_bytes >= 0) {
        session.file_size_bytes = static_cast<std::uint64_t>(*entry.file_size_bytes);
    }
    session.data_file_path = text_path(std::move(entry.data_file_path));
    session.audio_dir_path = text_path(std::move(entry.audio_dir_path));
    session.session_output_dir = text_path(std::move(entry.session_output_dir));
    return session;
}

void TranscriptSession::mark_finished(const LocalDateTime& now) {
    if (!finished_at) {
        finished_at = now;
    }
    // Checked apart from the finishing time: a duration missing from a record whose end is already
    // set is measured up to `now`, not up to that end.
    if (!duration && started_at) {
        // Truncated towards zero: a start less than a second ahead gives 0.
        const auto whole_seconds =
            std::chrono::duration_cast<std::chrono::seconds>(now.instant - started_at->instant);
        // A start 0.4 s ahead truncates to 0 and is stored; one 1.5 s ahead gives -1 and leaves
        // the duration unset.
        if (whole_seconds.count() >= 0) {
            duration = whole_seconds;
        }
    }
}

TranscriptHistoryEntry TranscriptHistoryEntry::from_session(const TranscriptSession& session) {
    TranscriptHistoryEntry entry;
    entry.session_id = session.session_id;
    entry.title = session.title;
    entry.description = session.description;
    entry.created_at = session.created_at;
    entry.started_at = session.started_at;
    entry.finished_at = session.finished_at;
    if (session.duration) {
        // Fractions of a second are cut: 90.9 s is stored as 90 and comes back from the row as 90
        // s.
        entry.duration_seconds =
            std::chrono::duration_cast<std::chrono::seconds>(*session.duration).count();
    }
    entry.speaker_count = static_cast<std::int64_t>(session.speaker_count);
    entry.device_count = static_cast<std::int64_t>(session.device_count);
    entry.segment_count = session.segment_count;
    entry.file_size_bytes = signed_count(session.file_size_bytes);
    entry.data_file_path = path_text(session.data_file_path);
    entry.audio_dir_path = path_text(session.audio_dir_path);
    entry.session_output_dir = path_text(session.session_output_dir);
    entry.participants = participants_json(session.participants);
    entry.priority = 0;
    entry.updated_at = LocalDateTime::now();
    return entry;
}

}  // namespace razuvod::engine
