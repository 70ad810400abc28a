#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "error_stack/result.hpp"
#include "transcript_data/history/session_deletion_intent.hpp"
#include "transcript_data/history/transcript_history_entry.hpp"
#include "transcript_data/history/transcript_history_query.hpp"
#include "transcript_data/history/transcript_history_statistics.hpp"

namespace razuvod::sqlite {
class Statement;
}

namespace razuvod::engine {

// The file name of the history in the "transcripts" directory.
inline constexpr std::string_view HISTORY_DATABASE_FILE_NAME = "history.db";

// The schema version of a fully migrated history database.
inline constexpr std::int64_t HISTORY_DATABASE_VERSION = 4;

// The history of all sessions: one row per session in "transcript_history", and the intents of
// complete deletions under way in "transcript_deletion_intents" (deleting a history row deletes
// its intent). Times are stored as RFC 3339 texts in local time with the local offset.
//
// One connection behind the store's lock: every operation takes the lock for its whole run, so
// the statements of one operation never interleave with another's. Safe to share between
// threads; operations block the caller.
class TranscriptHistoryDatabase {
  public:
    // Opens the file read-write (created when missing) in WAL mode with foreign keys on and
    // brings its schema to version 4; a file written by a newer schema is refused.
    static Result<TranscriptHistoryDatabase> new_file(
        const std::filesystem::path& path, Location where = std::source_location::current());

    TranscriptHistoryDatabase(TranscriptHistoryDatabase&&) noexcept;
    TranscriptHistoryDatabase& operator=(TranscriptHistoryDatabase&&) noexcept;
    ~TranscriptHistoryDatabase();

    Result<std::optional<TranscriptHistoryEntry>> get_history(
        std::string_view session_id, Location where = std::source_location::current());
    Result<bool> history_exists(std::string_view session_id,
                                Location where = std::source_location::current());
    // Writes the entry as it is, its created_at and updated_at included. A second row for the
    // same session fails on the primary key.
    Result<void> insert_history(const TranscriptHistoryEntry& entry,
                                Location where = std::source_location::current());
    // Rewrites every column but created_at, with updated_at set to now; a session without a row
    // changes nothing.
    Result<void> update_history(const TranscriptHistoryEntry& entry,
                                Location where = std::source_location::current());
    // Refused with SessionDeletionInProgress while the session has a deletion intent; a session
    // without a row succeeds.
    Result<void> delete_history(std::string_view session_id,
                                Location where = std::source_location::current());
    Result<TranscriptHistoryStatistics> get_statistics(
        Location where = std::source_location::current());
    // VACUUM and ANALYZE.
    Result<void> optimize(Location where = std::source_location::current());

    // The rows the query selects, in its order and page. Time columns and the date range
    // compare instants, not texts.
    Result<std::vector<TranscriptHistoryEntry>> search_history(
        const TranscriptHistoryQuery& query, Location where = std::source_location::current());
    // How many rows the query's filters select, whatever its limit and offset.
    Result<std::int64_t> count_history(const TranscriptHistoryQuery& query,
                                       Location where = std::source_location::current());
    // The n newest rows by created_at, newest first.
    Result<std::vector<TranscriptHistoryEntry>> get_recent_history(
        std::int64_t n, Location where = std::source_location::current());

    // Fails on the foreign key when the session has no history row.
    Result<void> insert_deletion_intent(const SessionDeletionIntent& intent,
                                        Location where = std::source_location::current());
    // A stored phase text outside the four fails with InvalidSessionDeletionPhase.
    Result<std::optional<SessionDeletionIntent>> get_deletion_intent(
        std::string_view session_id, Location where = std::source_location::current());
    Result<void> update_deletion_phase(std::string_view session_id, SessionDeletionPhase phase,
                                       Location where = std::source_location::current());
    // Removes the intent and the history row together.
    Result<void> finish_session_deletion(std::string_view session_id,
                                         Location where = std::source_location::current());

    // One result row holding the 19 history columns in the order of get_history's select. A
    // time text that is not RFC 3339 fails with the invalid-column-type error naming the column.
    static Result<TranscriptHistoryEntry> row_to_history_entry(
        const sqlite::Statement& row, Location where = std::source_location::current());

  private:
    struct Locked;
    explicit TranscriptHistoryDatabase(std::unique_ptr<Locked> locked);

    std::unique_ptr<Locked> locked_;
};

}  // namespace razuvod::engine
