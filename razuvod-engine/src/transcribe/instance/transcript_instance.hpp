#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error_stack/result.hpp"
#include "sqlite/connection.hpp"
#include "transcribe/data/speaker.hpp"
#include "transcribe/data/transcript_data.hpp"
#include "transcribe/data/transcript_summary.hpp"
#include "transcribe/speaker_diarization/separator/speaker_separator.hpp"

namespace razuvod::engine {

// The file name of a session database inside the session's folder.
inline constexpr std::string_view TRANSCRIPT_DATA_FILE_NAME = "transcript_data.db";

// The schema version of a fully migrated session database.
inline constexpr std::int64_t TRANSCRIPT_DATA_SCHEMA_VERSION = 4;

// The counts and sizes of one session.
struct TranscriptStatistics {
    std::int64_t transcription_count = 0;
    std::int64_t segment_count = 0;
    std::int64_t speaker_count = 0;
    std::uint64_t device_count = 0;
    double duration_seconds = 0.0;
    std::uint64_t file_size_bytes = 0;

    bool operator==(const TranscriptStatistics&) const = default;
};

// One open session database with the session's speaker separator. It owns its connection and is
// used by one thread at a time; statements are prepared anew on every call.
class TranscriptInstance {
  public:
    // Opens (creating it when missing) the database at the path in WAL mode with foreign keys on
    // and brings it to the current schema. A file written by a newer program is refused with
    // EngineError::SaveDataNewerVersion and left unchanged.
    static Result<TranscriptInstance> create(const std::filesystem::path& path,
                                             Location where = std::source_location::current());
    // The same on an in-memory database; its content is lost with the instance.
    static Result<TranscriptInstance> new_in_memory(
        Location where = std::source_location::current());

    // Migrates the connection and makes the session's speaker separator, chosen by
    // RAZUVOD_SPK_CLUSTERING as it is now.
    static Result<std::unique_ptr<SpeakerSeparator>> setup_database(
        sqlite::Connection& connection, Location where = std::source_location::current());

    void set_history_session_id(std::optional<std::string> id) {
        history_session_id_ = std::move(id);
    }
    void set_user_data_save_directory(std::optional<std::filesystem::path> directory) {
        user_data_save_directory_ = std::move(directory);
    }

    const std::optional<std::filesystem::path>& db_path() const noexcept { return db_path_; }
    const std::optional<std::string>& history_session_id() const noexcept {
        return history_session_id_;
    }
    const std::optional<std::filesystem::path>& user_data_save_directory() const noexcept {
        return user_data_save_directory_;
    }
    SpeakerSeparator& speaker_separator() noexcept { return *speaker_separator_; }
    sqlite::Connection& connection() noexcept { return conn_; }

    // Transcriptions.

    // A missing transcription fails with the database layer's no-rows error.
    Result<TranscriptDataV1> get_transcription(std::int64_t id,
                                               Location where = std::source_location::current());
    // Ordered by start.
    Result<std::vector<SegmentV1>> get_segments(std::int64_t transcription_id,
                                                Location where = std::source_location::current());
    // Transcriptions with at least one segment, ordered by their earliest global start.
    Result<std::vector<TranscriptDataV1>> get_all_transcriptions(
        Location where = std::source_location::current());
    // As above, limited to ids from target_id on (the target included).
    Result<std::vector<TranscriptDataV1>> get_transcriptions_after_target_id(
        std::int64_t target_id, Location where = std::source_location::current());
    Result<std::vector<TranscriptDataV1>> get_all_transcriptions_merge_short_segment(
        Location where = std::source_location::current());
    Result<std::int64_t> get_transcriptions_len(Location where = std::source_location::current());
    Result<std::int64_t> get_segments_len(Location where = std::source_location::current());
    Result<std::int64_t> get_speakers_len(Location where = std::source_location::current());
    // The latest global end; 0.0 without segments and on any failure.
    double get_duration_seconds();
    Result<TranscriptStatistics> get_statistics(Location where = std::source_location::current());
    // In storage order.
    Result<std::vector<SpeakerV1>> get_all_speakers(
        Location where = std::source_location::current());
    Result<std::vector<SpeakerProbV1>> get_speaker_probabilities(
        std::int64_t transcription_id, Location where = std::source_location::current());
    Result<std::vector<std::string>> get_audio_device_names(
        Location where = std::source_location::current());

    // Summaries.

    // Stores the summary under MAX(id) + 1 (1 in an empty table), ignoring its own id.
    Result<std::int64_t> add_transcript_summary(const TranscriptSummaryV1& summary,
                                                Location where = std::source_location::current());
    Result<std::optional<TranscriptSummaryV1>> get_transcript_summary(
        std::int64_t id, Location where = std::source_location::current());
    // Intermediate and final rows together, by id.
    Result<std::vector<TranscriptSummaryV1>> get_all_transcript_summaries(
        Location where = std::source_location::current());
    Result<std::optional<TranscriptSummaryV1>> get_latest_final_transcript_summary(
        Location where = std::source_location::current());
    // With an id: updates that row's time and text (EngineError::NotFound
    // "transcript_summary:{id}" when there is none). Without one: saves the final summary, or
    // fails with EngineError::NotFound "transcript_summary" for an intermediate one.
    Result<std::int64_t> upsert_transcript_summary(
        std::optional<std::int64_t> id, std::string_view summary, std::int64_t time,
        bool is_final, Location where = std::source_location::current());
    // Leaves exactly one final row, with this text and the span 0.0 to 0.0, in one transaction.
    Result<std::int64_t> save_final_transcript_summary(
        std::string_view summary, std::int64_t time,
        Location where = std::source_location::current());
    // Replaces every row of that kind by the given summaries, numbered after the highest
    // remaining id; all or nothing.
    Result<std::vector<TranscriptSummaryV1>> replace_transcript_summaries_by_finality(
        bool is_final, std::vector<TranscriptSummaryV1> summaries,
        Location where = std::source_location::current());

  private:
    TranscriptInstance(sqlite::Connection connection,
                       std::unique_ptr<SpeakerSeparator> separator,
                       std::optional<std::filesystem::path> db_path)
        : conn_(std::move(connection)),
          speaker_separator_(std::move(separator)),
          db_path_(std::move(db_path)) {}

    static Result<TranscriptInstance> open_prepared(sqlite::Connection connection,
                                                    std::optional<std::filesystem::path> path);
    Result<std::vector<TranscriptDataV1>> read_transcriptions(std::string_view sql,
                                                              std::optional<std::int64_t> bound);

    sqlite::Connection conn_;
    std::unique_ptr<SpeakerSeparator> speaker_separator_;
    std::optional<std::filesystem::path> db_path_;
    std::optional<std::filesystem::path> user_data_save_directory_;
    std::optional<std::string> history_session_id_;
};

}  // namespace razuvod::engine
