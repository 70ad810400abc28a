#include "transcript_data/instance/transcript_instance.hpp"

#include <array>
#include <limits>
#include <system_error>
#include <unordered_map>

#include "error/engine_error.hpp"
#include "lang/language.hpp"
#include "log/log.hpp"
#include "sqlite/migrations.hpp"
#include "sqlite/statement.hpp"
#include "transcript_data/data/sql_color.hpp"
#include "transcript_data/instance/log_target.hpp"
#include "transcript_data/instance/merge_short_transcriptions.hpp"
#include "transcript_data/speaker_diarization/separator/separator_choice.hpp"

namespace razuvod::engine {
namespace {

using sqlite::Connection;
using sqlite::Statement;

constexpr std::string_view MIGRATION_1 = R"sql(
CREATE TABLE speaker_embeddings (
    id INTEGER PRIMARY KEY,
    confidence REAL DEFAULT 0.0,
    embedding BLOB
);
CREATE TABLE speakers (
    id INTEGER,
    name TEXT NOT NULL,
    auto_generated BOOLEAN DEFAULT FALSE,
    color BLOB
);
CREATE TABLE transcriptions (
    id INTEGER PRIMARY KEY,
    embedding_id INTEGER,
    device_id INTEGER NOT NULL,
    FOREIGN KEY (embedding_id) REFERENCES speaker_embeddings (id)
);
CREATE TABLE segments (
    id INTEGER PRIMARY KEY,
    transcription_id INTEGER,
    text TEXT NOT NULL,
    start REAL NOT NULL,
    end REAL NOT NULL,
    global_start REAL NOT NULL,
    global_end REAL NOT NULL,
    FOREIGN KEY (transcription_id) REFERENCES transcriptions (id)
);
CREATE TABLE speaker_probabilities (
    id INTEGER PRIMARY KEY,
    transcription_id INTEGER,
    speaker_id INTEGER NOT NULL,
    prob REAL NOT NULL,
    FOREIGN KEY (transcription_id) REFERENCES transcriptions (id)
);
CREATE TABLE transcript_summary (
    id INTEGER PRIMARY KEY,
    time INTEGER NOT NULL,
    summary TEXT NOT NULL,
    global_start REAL NOT NULL,
    global_end REAL NOT NULL,
    is_final BOOLEAN DEFAULT FALSE
);
CREATE TABLE device_info (
    id INTEGER PRIMARY KEY,
    name TEXT NOT NULL,
    is_default BOOLEAN NOT NULL,
    device_type TEXT NOT NULL
);
)sql";

// Texts kept beside the recognised ones. The indexes are not unique, so one transcription can have
// several rows of the same type and language; transcriptions_for_export takes the manual one with
// the highest id.
constexpr std::string_view MIGRATION_2 = R"sql(
CREATE TABLE IF NOT EXISTS segment_texts (
    id INTEGER PRIMARY KEY,
    segment_id INTEGER NOT NULL,
    type TEXT NOT NULL,
    lang TEXT NOT NULL,
    text TEXT NOT NULL,
    model_name TEXT,
    model_version TEXT,
    quality REAL,
    created_at INTEGER NOT NULL DEFAULT (strftime('%s','now')),
    FOREIGN KEY (segment_id) REFERENCES segments (id)
);
CREATE INDEX IF NOT EXISTS idx_segment_texts_segment_type_lang
    ON segment_texts (segment_id, type, lang);
CREATE TABLE IF NOT EXISTS transcription_texts (
    id INTEGER PRIMARY KEY,
    transcription_id INTEGER NOT NULL,
    type TEXT NOT NULL,
    lang TEXT NOT NULL,
    text TEXT NOT NULL,
    model_name TEXT,
    model_version TEXT,
    created_at INTEGER NOT NULL DEFAULT (strftime('%s','now')),
    FOREIGN KEY (transcription_id) REFERENCES transcriptions (id)
);
CREATE INDEX IF NOT EXISTS idx_transcription_texts_type_lang
    ON transcription_texts (transcription_id, type, lang);
)sql";

// The order matters: both ALTERs need tables from MIGRATION_1. The array's size is the schema
// version, so a new step goes at the end together with a higher TRANSCRIPT_DATA_SCHEMA_VERSION.
// The added columns have no default, so rows written before them read as NULL.
constexpr std::array<std::string_view, TRANSCRIPT_DATA_SCHEMA_VERSION> INSTANCE_MIGRATIONS = {
    MIGRATION_1,
    MIGRATION_2,
    "ALTER TABLE transcriptions ADD COLUMN lang TEXT;",
    "ALTER TABLE device_info ADD COLUMN source_path TEXT;",
};

// The indexes the reads of one transcription's rows go through. They are made at every opening,
// not by a migration: the file keeps the schema version that earlier programs open.
constexpr std::string_view READ_INDEXES = R"sql(
CREATE INDEX IF NOT EXISTS idx_segments_transcription_start
    ON segments (transcription_id, start);
CREATE INDEX IF NOT EXISTS idx_speaker_probabilities_transcription
    ON speaker_probabilities (transcription_id);
)sql";

// The columns of the transcription and segment rows, in the order the readers take them.
constexpr std::string_view TRANSCRIPTION_COLUMNS =
    "transcriptions.id, transcriptions.embedding_id, transcriptions.device_id, "
    "transcriptions.lang";
// Unqualified names, for queries on segments alone: in a join with another table that has an id,
// "id" would be ambiguous.
constexpr std::string_view SEGMENT_COLUMNS = "id, text, start, end, global_start, global_end";

// Tells a database whose schema is ahead of INSTANCE_MIGRATIONS from other failures. The pointer
// cast gives null for an error of another type, which counts as not newer.
bool is_newer_version(const ErrorStack& error) {
    const auto* migration = dynamic_cast<const sqlite::MigrationError*>(&error.error());
    return migration != nullptr &&
           migration->kind() == sqlite::MigrationError::Kind::DatabaseTooFarAhead;
}

// Row form of TRANSCRIPTION_COLUMNS; speakers and segments are read separately.
Result<TranscriptDataV1> read_transcription_row(const Statement& row) {
    TranscriptDataV1 data;
    data.id = RZ_TRY(row.int64_at(0));
    // embedding_id and lang may be NULL, lang above all in rows older than its column; the field
    // then keeps its default.
    if (!row.is_null(1)) {
        data.embedding_id = RZ_TRY(row.int64_at(1));
    }
    data.device_id = RZ_TRY(row.int64_at(2));
    if (!row.is_null(3)) {
        data.lang = language_from_str(RZ_TRY(row.text_at(3)));
    }
    return data;
}

// Row form of SEGMENT_COLUMNS, from column `first` on. Columns are read into the record one by
// one: GCC does not destroy the members already built when an RZ_TRY inside a braced
// initializer returns.
Result<SegmentV1> read_segment_row(const Statement& row, int first = 0) {
    SegmentV1 segment;
    segment.id = RZ_TRY(row.int64_at(first));
    segment.text = RZ_TRY(row.text_at(first + 1));
    segment.start = RZ_TRY(row.double_at(first + 2));
    segment.end = RZ_TRY(row.double_at(first + 3));
    segment.global_start = RZ_TRY(row.double_at(first + 4));
    segment.global_end = RZ_TRY(row.double_at(first + 5));
    return segment;
}

// order_by becomes part of the SQL text, since a column name cannot be bound as a parameter, so it
// must be a fixed name: get_transcription passes "id", get_segments "start".
Result<std::vector<SegmentV1>> read_segments(Connection& connection, std::string_view order_by,
                                             std::int64_t transcription_id) {
    Statement statement = RZ_TRY(connection.prepare(
        std::string("SELECT ") + std::string(SEGMENT_COLUMNS) +
        " FROM segments WHERE transcription_id = ? ORDER BY " + std::string(order_by)));
    RZ_TRY(statement.bind(1, transcription_id));
    std::vector<SegmentV1> segments;
    while (RZ_TRY(statement.step())) {
        segments.push_back(RZ_TRY(read_segment_row(statement)));
    }
    return segments;
}

// For a COUNT(*) without GROUP BY, which yields exactly one row even on an empty table, so a row
// can be demanded.
Result<std::int64_t> count_rows(Connection& connection, std::string_view sql) {
    Statement statement = RZ_TRY(connection.prepare(sql));
    RZ_TRY(statement.step_to_row());
    return statement.int64_at(0);
}

}  // namespace

// The migrations come first because READ_INDEXES names tables they create. A schema that is too
// new gets an error of its own, so that callers can tell it from a failed migration.
Result<std::unique_ptr<SpeakerSeparator>> TranscriptInstance::setup_database(Connection& connection,
                                                                             Location where) {
    if (Result<void> migrated = sqlite::migrate(connection, INSTANCE_MIGRATIONS); !migrated) {
        if (is_newer_version(migrated.error())) {
            return fail(EngineError::save_data_newer_version(), where);
        }
        return std::unexpected(std::move(migrated.error()).add_caller(where));
    }
    RZ_DEBUG(TRANSCRIPT_DATA_LOG_TARGET, "Data migrated");
    RZ_TRY_AT(where, connection.execute_batch(READ_INDEXES));
    return create_speaker_separator();
}

// Common end of create and new_in_memory. An absent path marks a database in memory, for which
// get_statistics gives no file size.
Result<TranscriptInstance> TranscriptInstance::open_prepared(
    Connection connection, std::optional<std::filesystem::path> path,
    std::optional<SpeakerStore> embedding_store) {
    // SQLite keeps foreign_keys per connection, so it is set at each opening, and ignores it
    // inside a transaction, so it is set ahead of the migrations. WAL mode is stored in the file;
    // a database in memory does not take it.
    RZ_TRY(connection.execute_batch("PRAGMA journal_mode = WAL; PRAGMA foreign_keys = ON;"));
    std::unique_ptr<SpeakerSeparator> separator = RZ_TRY(setup_database(connection));
    return TranscriptInstance(std::move(connection), std::move(separator), std::move(path),
                              std::move(embedding_store));
}

Result<TranscriptInstance> TranscriptInstance::create(const std::filesystem::path& path,
                                                      std::optional<SpeakerStore> embedding_store,
                                                      Location where) {
    RZ_TRACE(TRANSCRIPT_DATA_LOG_TARGET, "Creating TranscriptInstance at: {}", path.string());
    Connection connection = RZ_TRY_AT(where, Connection::open(path));
    return add_caller(open_prepared(std::move(connection), path, std::move(embedding_store)),
                      where);
}

Result<TranscriptInstance> TranscriptInstance::new_in_memory(
    std::optional<SpeakerStore> embedding_store, Location where) {
    Connection connection = RZ_TRY_AT(where, Connection::open_in_memory());
    return add_caller(
        open_prepared(std::move(connection), std::nullopt, std::move(embedding_store)), where);
}

// The query must list TRANSCRIPTION_COLUMNS first and, with a bound, take it as its one parameter.
// The bound also limits the segment and candidate reads to ids from it on, so the query must not
// list a smaller id: with bound 7, transcription 6 would come back without segments.
Result<std::vector<TranscriptDataV1>> TranscriptInstance::read_transcriptions(
    std::string_view sql, std::optional<std::int64_t> bound) {
    Statement statement = RZ_TRY(conn_.prepare(sql));
    if (bound) {
        RZ_TRY(statement.bind(1, *bound));
    }
    std::vector<TranscriptDataV1> transcriptions;
    std::unordered_map<std::int64_t, std::size_t> position;
    while (RZ_TRY(statement.step())) {
        TranscriptDataV1 data = RZ_TRY(read_transcription_row(statement));
        // The result keeps the query's order while the reads below arrive by transcription_id, so
        // each row finds its owner through this index.
        position.emplace(data.id, transcriptions.size());
        transcriptions.push_back(std::move(data));
    }
    if (transcriptions.empty()) {
        return transcriptions;
    }
    // The segments and candidates of all listed transcriptions in one read each, rather than a
    // query per transcription. Rows of other transcriptions (or with a transcription id that is
    // no integer, which no listed id equals) are passed over unread.
    const std::int64_t from_id = bound.value_or(std::numeric_limits<std::int64_t>::min());
    // The pointer goes into transcriptions, which must not grow from here on; the loops below add
    // only to its records.
    const auto listed = [&](const Statement& row) -> TranscriptDataV1* {
        // SQLite sorts text and blobs after every number, so an id of that kind passes the >=
        // filter and is caught here.
        if (row.column_type_name(0) != "Integer") {
            return nullptr;
        }
        const auto found = position.find(row.int64_at(0).value_or(0));
        return found == position.end() ? nullptr : &transcriptions[found->second];
    };
    // Sorted by start within a transcription, so front() is the segment that starts first; the id
    // decides between equal starts. Column 0 is the owner's id, hence the offset of 1 for
    // read_segment_row.
    Statement segments = RZ_TRY(conn_.prepare(
        std::string("SELECT transcription_id, ") + std::string(SEGMENT_COLUMNS) +
        " FROM segments WHERE transcription_id >= ? ORDER BY transcription_id, start, id"));
    RZ_TRY(segments.bind(1, from_id));
    while (RZ_TRY(segments.step())) {
        if (TranscriptDataV1* owner = listed(segments)) {
            owner->transcript.push_back(RZ_TRY(read_segment_row(segments, 1)));
        }
    }
    // In id order, as in get_speaker_probabilities, so front() is the candidate with the lowest
    // id, the one export_speaker takes.
    Statement candidates =
        RZ_TRY(conn_.prepare("SELECT transcription_id, speaker_id, prob FROM speaker_probabilities "
                             "WHERE transcription_id >= ? ORDER BY transcription_id, id"));
    RZ_TRY(candidates.bind(1, from_id));
    while (RZ_TRY(candidates.step())) {
        if (TranscriptDataV1* owner = listed(candidates)) {
            owner->speaker.push_back(SpeakerProbV1{
                .speaker_id = RZ_TRY(candidates.int64_at(1)),
                .prob = RZ_TRY(candidates.double_at(2)),
            });
        }
    }
    return transcriptions;
}

// Segments come in id order here, while get_segments and the lists sort by start. Unlike the
// lists, this also returns a transcription that has no segments.
Result<TranscriptDataV1> TranscriptInstance::get_transcription(std::int64_t id, Location where) {
    Statement statement =
        RZ_TRY_AT(where, conn_.prepare(std::string("SELECT ") + std::string(TRANSCRIPTION_COLUMNS) +
                                       " FROM transcriptions WHERE id = ?"));
    RZ_TRY_AT(where, statement.bind(1, id));
    RZ_TRY_AT(where, statement.step_to_row());
    TranscriptDataV1 data = RZ_TRY_AT(where, read_transcription_row(statement));
    data.transcript = RZ_TRY_AT(where, read_segments(conn_, "id", id));
    data.speaker = RZ_TRY_AT(where, get_speaker_probabilities(id));
    return data;
}

Result<std::vector<SegmentV1>> TranscriptInstance::get_segments(std::int64_t transcription_id,
                                                                Location where) {
    return add_caller(read_segments(conn_, "start", transcription_id), where);
}

Result<std::vector<TranscriptDataV1>> TranscriptInstance::get_all_transcriptions(Location where) {
    // MIN is selected for its effect on the sort: SQLite then takes bare columns from the row that
    // holds the minimum, so segments.global_start is each transcription's earliest start. The row
    // reader ignores this fifth column. The inner join leaves out transcriptions without segments.
    return add_caller(
        read_transcriptions(std::string("SELECT ") + std::string(TRANSCRIPTION_COLUMNS) +
                                ", MIN(segments.global_start) FROM transcriptions JOIN segments "
                                "ON transcriptions.id = segments.transcription_id GROUP BY "
                                "transcriptions.id ORDER BY segments.global_start",
                            std::nullopt),
        where);
}

// The target itself is included: with the ids 3, 4 and 5 and target 4, the result holds 4 and 5,
// sorted by earliest start and not by id.
Result<std::vector<TranscriptDataV1>> TranscriptInstance::get_transcriptions_after_target_id(
    std::int64_t target_id, Location where) {
    return add_caller(
        read_transcriptions(std::string("SELECT ") + std::string(TRANSCRIPTION_COLUMNS) +
                                ", MIN(segments.global_start) AS min_global_start FROM "
                                "transcriptions JOIN segments ON transcriptions.id = "
                                "segments.transcription_id WHERE transcriptions.id >= ? GROUP BY "
                                "transcriptions.id ORDER BY min_global_start",
                            target_id),
        where);
}

// Merges the records in memory only; the database keeps them apart. The merge compares neighbours,
// so it relies on get_all_transcriptions sorting by time.
Result<std::vector<TranscriptDataV1>>
TranscriptInstance::get_all_transcriptions_merge_short_segment(Location where) {
    return merge_short_audio_transcriptions(RZ_TRY_AT(where, get_all_transcriptions()));
}

// Counts transcriptions without segments too, which get_all_transcriptions leaves out.
Result<std::int64_t> TranscriptInstance::get_transcriptions_len(Location where) {
    return add_caller(count_rows(conn_, "SELECT COUNT(*) FROM transcriptions"), where);
}

Result<std::int64_t> TranscriptInstance::get_segments_len(Location where) {
    return add_caller(count_rows(conn_, "SELECT COUNT(*) FROM segments"), where);
}

Result<std::int64_t> TranscriptInstance::get_speakers_len(Location where) {
    return add_caller(count_rows(conn_, "SELECT COUNT(*) FROM speakers"), where);
}

// The latest global end, not a sum of spans: segments ending at 4.0 and 9.5 give 9.5.
double TranscriptInstance::get_duration_seconds() {
    Result<Statement> statement = conn_.prepare("SELECT MAX(global_end) FROM segments");
    // MAX over an empty table still gives a row, holding NULL, so emptiness shows in is_null and
    // not in step. A failed prepare or step gives 0.0 as well, since there is no Result to carry
    // the error.
    if (!statement || !statement->step().value_or(false) || statement->is_null(0)) {
        return 0.0;
    }
    return statement->double_at(0).value_or(0.0);
}

Result<TranscriptStatistics> TranscriptInstance::get_statistics(Location where) {
    TranscriptStatistics statistics;
    statistics.transcription_count = RZ_TRY_AT(where, get_transcriptions_len());
    statistics.segment_count = RZ_TRY_AT(where, get_segments_len());
    statistics.speaker_count = RZ_TRY_AT(where, get_speakers_len());
    statistics.device_count = RZ_TRY_AT(where, get_audio_devices()).size();
    statistics.duration_seconds = get_duration_seconds();
    if (db_path_) {
        // The overload with an error_code does not throw, and a size that cannot be read counts as
        // 0 instead of failing the statistics. In WAL mode recent writes may sit in a separate
        // file that this size does not include.
        std::error_code error;
        const std::uintmax_t size = std::filesystem::file_size(*db_path_, error);
        statistics.file_size_bytes = error ? 0 : size;
    }
    return statistics;
}

// No ORDER BY, so the order is not promised: look a speaker up by id, as export_speaker does.
Result<std::vector<SpeakerV1>> TranscriptInstance::get_all_speakers(Location where) {
    Statement statement =
        RZ_TRY_AT(where, conn_.prepare("SELECT id, name, auto_generated, color FROM speakers"));
    std::vector<SpeakerV1> speakers;
    while (RZ_TRY_AT(where, statement.step())) {
        // Column by column, as in read_segment_row.
        SpeakerV1 speaker;
        speaker.id = RZ_TRY_AT(where, statement.int64_at(0));
        speaker.name = RZ_TRY_AT(where, statement.text_at(1));
        speaker.auto_generated = RZ_TRY_AT(where, statement.int64_at(2)) != 0;
        speaker.color = RZ_TRY_AT(where, SQLColor::from_sql(statement, 3));
        speakers.push_back(std::move(speaker));
    }
    return speakers;
}

// An id without candidates gives an empty list, not an error.
Result<std::vector<SpeakerProbV1>> TranscriptInstance::get_speaker_probabilities(
    std::int64_t transcription_id, Location where) {
    Statement statement =
        RZ_TRY_AT(where, conn_.prepare("SELECT speaker_id, prob FROM speaker_probabilities WHERE "
                                       "transcription_id = ? ORDER BY id"));
    RZ_TRY_AT(where, statement.bind(1, transcription_id));
    std::vector<SpeakerProbV1> candidates;
    while (RZ_TRY_AT(where, statement.step())) {
        candidates.push_back(SpeakerProbV1{
            .speaker_id = RZ_TRY_AT(where, statement.int64_at(0)),
            .prob = RZ_TRY_AT(where, statement.double_at(1)),
        });
    }
    return candidates;
}

// One name per device in position order, repeated names included, so count_session can take the
// size as the number of devices.
Result<std::vector<std::string>> TranscriptInstance::get_audio_device_names(Location where) {
    Statement statement =
        RZ_TRY_AT(where, conn_.prepare("SELECT name FROM device_info ORDER BY id ASC"));
    std::vector<std::string> names;
    while (RZ_TRY_AT(where, statement.step())) {
        names.push_back(RZ_TRY_AT(where, statement.text_at(0)));
    }
    return names;
}

}  // namespace razuvod::engine
