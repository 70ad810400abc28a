#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error_stack/result.hpp"
#include "sqlite/connection.hpp"
#include "transcript_data/data/speaker.hpp"
#include "transcript_data/data/sql_color.hpp"
#include "transcript_data/data/text_variant.hpp"
#include "transcript_data/data/transcript_data.hpp"
#include "transcript_data/data/transcript_summary.hpp"
#include "transcript_data/embedding_store/speaker_store.hpp"
#include "transcript_data/instance/audio_device_info.hpp"
#include "transcript_data/instance/export/mod.hpp"
#include "transcript_data/instance/transcriber_data_handler.hpp"
#include "transcript_data/speaker_diarization/separator/speaker_separator.hpp"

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

// The result of storing one transcription.
struct InsertedInfo {
    std::int64_t transcription_id = 0;
    // Earlier transcriptions whose speaker changed, in the order they changed.
    std::vector<std::int64_t> changed_transcript_ids;

    bool operator==(const InsertedInfo&) const = default;
};

// Transcriptions shorter than this (seconds) are stored without embedding, for speaker 0.
inline constexpr double MIN_EMBEDDING_DURATION = 0.7;
// The duration (seconds) at which an embedding counts fully in the speaker models.
inline constexpr double FULL_WEIGHT_DURATION = 5.0;

// One open session database with the session's speaker separator. It owns its connection and is
// used by one thread at a time; statements are prepared anew on every call.
class TranscriptInstance {
  public:
    // Opens (creating it when missing) the database at the path in WAL mode with foreign keys on
    // and brings it to the current schema. A file written by a newer program is refused with
    // EngineError::SaveDataNewerVersion and left unchanged.
    // The registered-speaker store, when given, receives exported voices.
    static Result<TranscriptInstance> create(const std::filesystem::path& path,
                                             std::optional<SpeakerStore> embedding_store = {},
                                             Location where = std::source_location::current());
    // The same on an in-memory database; its content is lost with the instance.
    static Result<TranscriptInstance> new_in_memory(
        std::optional<SpeakerStore> embedding_store = {},
        Location where = std::source_location::current());

    // Migrates the connection, adds the indexes the reads of one transcription's rows use when
    // missing, and makes the session's speaker separator, chosen by RAZUVOD_SPK_CLUSTERING as it
    // is now.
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
    // A copy of the user-data save directory, as the session's loop answers it.
    std::optional<std::filesystem::path> get_save_directory() const {
        return user_data_save_directory_;
    }
    SpeakerSeparator& speaker_separator() noexcept { return *speaker_separator_; }
    // Replaces the separator made at opening, before anything is inserted.
    void set_speaker_separator(std::unique_ptr<SpeakerSeparator> separator) {
        speaker_separator_ = std::move(separator);
    }
    void add_data_handler(std::unique_ptr<TranscriberDataHandler> handler) {
        data_handlers_.push_back(std::move(handler));
    }
    // Set when the engine registers the instance: announces each stored transcription id.
    void set_inserted_notifier(std::function<void(std::int64_t)> notifier) {
        inserted_notifier_ = std::move(notifier);
    }
    // Receives the errors of result handlers, which do not fail the insert that ran them.
    void set_error_reporter(std::function<void(ErrorStack)> reporter) {
        error_reporter_ = std::move(reporter);
    }
    sqlite::Connection& connection() noexcept { return conn_; }

    // Writes.

    // Stores the transcription with its segments, raw texts, embedding and speakers in one
    // transaction, then notifies and calls the result handlers, whose failures are reported
    // but not returned. Fails with EmptyTranscript without segments, and with InvalidParameter
    // for an embedding of fewer than 256 values, before writing anything.
    Result<InsertedInfo> insert(TranscriptDataV1 data,
                                Location where = std::source_location::current());
    // Stores one segment and its raw text variant.
    Result<void> inset_segment(std::int64_t transcription_id, const SegmentV1& segment,
                               Location where = std::source_location::current());
    // Stores the embedding under an id never given to the separator before.
    Result<std::int64_t> add_embedding(std::span<const float> embedding, float weight,
                                       Location where = std::source_location::current());
    // Nothing for a missing row; a BLOB whose length is no multiple of 4 fails.
    Result<std::optional<std::vector<float>>> get_embedding(
        std::int64_t embedding_id, Location where = std::source_location::current());
    Result<std::optional<std::int64_t>> get_transcription_id_from_embedding_id(
        std::int64_t embedding_id, Location where = std::source_location::current());
    Result<void> add_speaker_probabilities(std::int64_t transcription_id,
                                           std::span<const SpeakerProbV1> candidates,
                                           Location where = std::source_location::current());

    // Speakers.

    // Refuses a taken name with SpeakerAlreadyExists.
    Result<void> new_speaker(const SpeakerV1& speaker,
                             Location where = std::source_location::current());
    Result<bool> is_speaker_exists(std::string_view name,
                                   Location where = std::source_location::current());
    // The speaker the separator has assigned the chunk to; a chunk it does not know fails with
    // SpeakerNotFound("Unknown").
    Result<SpeakerId> get_chunk_speaker(std::int64_t chunk_id,
                                        Location where = std::source_location::current());
    // An unknown name fails with SpeakerNotFound.
    Result<std::int64_t> get_speaker_id(std::string_view name,
                                        Location where = std::source_location::current());
    Result<void> change_speaker_name(std::int64_t speaker_id, std::string_view name,
                                     Location where = std::source_location::current());
    Result<void> set_speaker_color(std::int64_t speaker_id, const SQLColor& color,
                                   Location where = std::source_location::current());
    // Gives the transcription to the speaker alone (probability 1.0) and tells the separator.
    Result<void> change_speaker(std::int64_t transcription_id, std::int64_t speaker_id,
                                Location where = std::source_location::current());
    // Deletes every speaker the separator reports as removed, in its order.
    Result<void> process_speaker_change_result(const SpeakerChangeResult& result,
                                               Location where = std::source_location::current());
    // Registers a speaker without audio under a reserved separator id; answers the id.
    Result<std::int64_t> pre_add_speaker_name(SpeakerV1 speaker,
                                              Location where = std::source_location::current());
    // Makes a speaker of the transcription's voice (or a reserved id without one); the
    // transcription's probabilities stay as they are. Answers the id.
    Result<std::int64_t> new_speaker_for_transcription_id(
        SpeakerV1 speaker, std::int64_t transcription_id,
        Location where = std::source_location::current());
    // Seeds a new separator speaker with a stored embedding and stores the speaker under its id.
    Result<void> pre_new_speaker_with_embedding_id(
        SpeakerV1 speaker, std::int64_t embedding_id,
        Location where = std::source_location::current());
    // Hands the speaker's representative voice, name and colour to the registered-speaker
    // store; nothing happens without a store or when the separator has no voice for it.
    Result<void> export_speaker_embedding_to_store(
        std::int64_t speaker_id, Location where = std::source_location::current());
    // Removes the speaker and its probabilities; the separator is not told.
    Result<void> delete_speaker(std::int64_t speaker_id,
                                Location where = std::source_location::current());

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

    // Devices, addressed by their position in the order they were added (0 for the first).
    // A position beyond them fails with NoDeviceFound, one past the signed 64-bit range with
    // InvalidParameter.

    Result<void> add_audio_device_info(const AudioDeviceInfo& device,
                                       Location where = std::source_location::current());
    // An unknown stored type reads as Speaker, with a warning.
    Result<std::vector<AudioDeviceInfo>> get_audio_devices(
        Location where = std::source_location::current());
    Result<std::optional<std::filesystem::path>> get_audio_device_source_path(
        std::uint64_t position, Location where = std::source_location::current());
    Result<void> set_audio_device_source_path(std::uint64_t position,
                                              const std::filesystem::path& path,
                                              Location where = std::source_location::current());

    // Text variants.

    Result<void> add_segment_text_variant(std::int64_t segment_id,
                                          const SegmentTextVariantV1& variant,
                                          Location where = std::source_location::current());
    Result<void> add_transcription_text_variant(std::int64_t transcription_id,
                                                const TranscriptTextVariantV1& variant,
                                                Location where = std::source_location::current());
    // Per transcription, the variants of that type added in the latest second (ties all
    // returned), in the database's order.
    Result<std::vector<std::pair<std::int64_t, TranscriptTextVariantV1>>>
    get_all_transcription_text_variants_latest(TextVariantType variant_type,
                                               Location where = std::source_location::current());
    // As above for one language code; pairs of transcription id and text.
    Result<std::vector<std::pair<std::int64_t, std::string>>>
    get_all_transcription_text_variants_by_lang_latest(
        TextVariantType variant_type, std::string_view lang,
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
        std::optional<std::int64_t> id, std::string_view summary, std::int64_t time, bool is_final,
        Location where = std::source_location::current());
    // Leaves exactly one final row, with this text and the span 0.0 to 0.0, in one transaction.
    Result<std::int64_t> save_final_transcript_summary(
        std::string_view summary, std::int64_t time,
        Location where = std::source_location::current());
    // Replaces every row of that kind by the given summaries, numbered after the highest
    // remaining id; all or nothing.
    Result<std::vector<TranscriptSummaryV1>> replace_transcript_summaries_by_finality(
        bool is_final, std::vector<TranscriptSummaryV1> summaries,
        Location where = std::source_location::current());

    // Exports (export/). Each writes the whole file beside the target and puts it in the
    // target's place only when complete: a failed export leaves an existing file as it was.

    // Writes the session's transcript in the configured format.
    Result<void> export_transcript(std::filesystem::path path, const TranscriptExportConfig& config,
                                   Location where = std::source_location::current());
    // Every transcription, each with its latest manual text in place of its segment texts.
    Result<std::vector<TranscriptDataV1>> transcriptions_for_export(
        Location where = std::source_location::current());
    // Groups of consecutive transcriptions of one speaker, one line each, wrapped at 1001
    // characters, after the labels the settings ask for.
    Result<void> export_to_text(const std::filesystem::path& path,
                                const TranscriptExportTextConfig& config,
                                Location where = std::source_location::current());
    // "device,speaker,start,end,text", one row per transcription.
    Result<void> export_to_csv(const std::filesystem::path& path,
                               Location where = std::source_location::current());
    // One row per stored segment, without manual texts, with speaker ids and embeddings.
    Result<void> export_to_csv_develop(const std::filesystem::path& path,
                                       Location where = std::source_location::current());
    // A workbook of one sheet: a header row, one row per transcription, an autofilter.
    Result<void> export_to_xlsx(const std::filesystem::path& path,
                                Location where = std::source_location::current());
    // A document with a title, the date and one paragraph per transcription.
    Result<void> export_to_docx(const std::filesystem::path& path,
                                Location where = std::source_location::current());

    // Writes the selected summaries in the configured format.
    Result<void> export_summaries(std::filesystem::path path,
                                  const TranscriptSummaryExportConfig& config,
                                  Location where = std::source_location::current());
    // The selected summaries' plain texts, one after another.
    Result<void> export_summaries_to_text(const std::filesystem::path& path,
                                          const TranscriptSummaryExportConfig& config,
                                          Location where = std::source_location::current());
    // The selected summaries' Markdown texts, one after another.
    Result<void> export_summaries_to_markdown(const std::filesystem::path& path,
                                              const TranscriptSummaryExportConfig& config,
                                              Location where = std::source_location::current());
    // A document with a title, the date and the selected summaries under their headings.
    Result<void> export_summaries_to_docx(const std::filesystem::path& path,
                                          const TranscriptSummaryExportConfig& config,
                                          Location where = std::source_location::current());

  private:
    TranscriptInstance(sqlite::Connection connection, std::unique_ptr<SpeakerSeparator> separator,
                       std::optional<std::filesystem::path> db_path,
                       std::optional<SpeakerStore> embedding_store)
        : conn_(std::move(connection)),
          speaker_separator_(std::move(separator)),
          db_path_(std::move(db_path)),
          embedding_store_(std::move(embedding_store)) {}

    static Result<TranscriptInstance> open_prepared(sqlite::Connection connection,
                                                    std::optional<std::filesystem::path> path,
                                                    std::optional<SpeakerStore> embedding_store);
    Result<std::vector<TranscriptDataV1>> read_transcriptions(std::string_view sql,
                                                              std::optional<std::int64_t> bound);

    // Writes the reassignment inside the caller's transaction.
    Result<void> reassign_transcription(std::int64_t transcription_id, std::int64_t speaker_id);
    Result<std::vector<std::int64_t>> apply_chunk_changes(
        std::span<const ChunkAssignmentChange> changes);
    Result<void> create_auto_speakers(const std::set<SpeakerId>& speaker_ids);
    Result<std::int64_t> store_and_assign_embedding(TranscriptDataV1& data, double duration,
                                                    std::vector<ChunkAssignmentChange>& changes);
    void announce(const TranscriptDataV1& data, std::span<const std::int64_t> changed_ids);

    sqlite::Connection conn_;
    std::unique_ptr<SpeakerSeparator> speaker_separator_;
    std::optional<std::filesystem::path> db_path_;
    std::optional<SpeakerStore> embedding_store_;
    std::optional<std::filesystem::path> user_data_save_directory_;
    std::optional<std::string> history_session_id_;
    std::vector<std::unique_ptr<TranscriberDataHandler>> data_handlers_;
    std::function<void(std::int64_t)> inserted_notifier_;
    std::function<void(ErrorStack)> error_reporter_;
    // The highest chunk id the separator was ever given: ids of rolled-back embeddings are
    // never handed out again.
    std::int64_t highest_chunk_id_ = 0;
    // Speakers the separator founded whose rows no committed insert has written yet: a
    // rolled-back insert leaves them here for the next insert with a voice.
    std::set<SpeakerId> unstored_speakers_;
};

}  // namespace razuvod::engine
