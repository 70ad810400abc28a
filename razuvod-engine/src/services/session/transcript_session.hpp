#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "engine/event_loop/transcript_instance.hpp"
#include "error_stack/result.hpp"
#include "transcript_data/history/transcript_history_entry.hpp"
#include "util/time/local_date_time.hpp"

namespace razuvod::engine {

// The default title of a session: its creation time in the UTC offset stored with it,
// "%m-%d/%H:%M" ("03-15/14:05"). The title task recognises an untouched title by computing this
// again from created_at, so a session restored in another zone is still recognised.
inline constexpr const char* DEFAULT_SESSION_TITLE_FORMAT = "%m-%d/%H:%M";

// The metadata record of one recording session: the facts its history row keeps. A new record
// has no optional value set, zero counts, no participants and priority 0.
struct TranscriptSession {
    // A random (version 4) UUID, lower-case hyphenated, 36 characters.
    std::string session_id{};
    std::string title{};
    LocalDateTime created_at{};
    // The creation time; a restored session's comes from its history row.
    LocalDateTime updated_at{};
    std::optional<LocalDateTime> started_at{};
    std::optional<LocalDateTime> finished_at{};
    std::optional<std::chrono::nanoseconds> duration{};
    std::uint64_t speaker_count = 0;
    std::uint64_t device_count = 0;
    std::optional<std::int64_t> segment_count{};
    std::optional<std::filesystem::path> data_file_path{};
    // The session's internal folder, named by the session id.
    std::optional<std::filesystem::path> internal_session_dir{};
    std::optional<std::filesystem::path> audio_dir_path{};
    std::optional<std::string> description{};
    // The names of the session's speakers that are not auto-generated.
    std::vector<std::string> participants{};
    std::optional<std::uint64_t> file_size_bytes{};
    // The history row's JSON tag text, carried from the row into the record only.
    std::optional<std::string> tags{};
    std::int64_t priority = 0;
    // The user-visible output directory of the session.
    std::optional<std::filesystem::path> session_output_dir{};
    // Restored from the row of a recording that never finished: finishing it sets no end.
    bool interrupted = false;

    bool operator==(const TranscriptSession&) const = default;

    // A new session with a fresh id, created now, titled as given.
    static TranscriptSession create(std::string title);
    // A new session titled with its creation time (DEFAULT_SESSION_TITLE_FORMAT), made from the
    // very value stored in created_at.
    static TranscriptSession new_with_datetime_title();

    // Recounts the speakers, segments, devices and participants (the speakers that are not
    // auto-generated) by asking the session's instance loop, one request after another. The
    // first failing request ends it with its error; the fields set before it keep their new
    // values. Blocks until the loop has answered.
    Result<void> update_statistics(const TranscriptInstanceEventSender& sender,
                                   Location where = std::source_location::current());

    // Takes the counts of the session's database as its instance loop read them.
    void set_counts(const SessionCounts& counts);

    // Marks the session finished at `now`: an unset finishing time becomes `now`; an unset
    // duration of a started session becomes the whole seconds from the start to `now`, unless
    // the start lies a second or more after `now`. Values already set are kept.
    void mark_finished(const LocalDateTime& now);

    // The record of a history row: negative counts become 0, a negative duration or file size
    // none, unreadable participants an empty list. internal_session_dir stays unset and
    // created_by is dropped.
    static TranscriptSession from_history_entry(TranscriptHistoryEntry entry);
};

// The default title for a creation time.
std::string default_session_title(const LocalDateTime& created_at);

}  // namespace razuvod::engine
