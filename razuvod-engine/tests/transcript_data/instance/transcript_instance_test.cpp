/*
 * Exercises the SQLite-backed store of one transcript session, from opening and upgrading its file
 * to reading and rewriting its rows. File tests work in a folder owned by the fixture: they
 * prepare or inspect the database through a second, raw connection, while the instance under test
 * opens the same path. Tests that need no file use an in-memory instance and reach past its
 * methods through connection(). Results that must succeed are unwrapped with ok, while expected
 * failures keep the Result and check its error. The merging of short transcriptions is tested
 * apart, as a plain function on values with no database.
 */
#include "transcript_data/instance/transcript_instance.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "error/engine_error.hpp"
#include "sqlite/connection.hpp"
#include "sqlite/migrations.hpp"
#include "sqlite/statement.hpp"
#include "testing/ok.hpp"
#include "testing/temp_dir.hpp"
#include "transcript_data/instance/merge_short_transcriptions.hpp"
#include "transcript_data/speaker_diarization/hdbscan_micro/online_speaker_separator.hpp"
#include "transcript_data/speaker_diarization/separator/vbhmm/vbhmm_separator.hpp"

namespace razuvod::engine {
namespace {

using razuvod::test_support::ok;

// Collects column 0 of the result in the order the query yields it, so a caller that compares
// whole lists needs an ORDER BY in its SQL. A query without rows gives an empty vector.
std::vector<std::string> column_texts(sqlite::Connection& connection, const std::string& sql) {
    sqlite::Statement statement = ok(connection.prepare(sql));
    std::vector<std::string> texts;
    while (ok(statement.step())) {
        texts.push_back(ok(statement.text_at(0)));
    }
    return texts;
}

// GoogleTest builds a new fixture object for each test, so rows and files left by one test don't
// reach the next.
class TranscriptInstanceTest : public ::testing::Test {
  protected:
    // The environment belongs to the process and outlives the fixture. Without this, the
    // clustering choice set by one test would still hold for instances created in later ones.
    ~TranscriptInstanceTest() override { ::unsetenv("RAZUVOD_SPK_CLUSTERING"); }

    std::filesystem::path file() const { return folder_.path() / TRANSCRIPT_DATA_FILE_NAME; }
    // Opens a separate connection by path, so what it reads has really reached the database and is
    // not just state held inside an instance. Used as a temporary, it closes at the end of the
    // full statement.
    sqlite::Connection raw() const { return ok(sqlite::Connection::open(file())); }

    razuvod::test_support::TempDir folder_{"razuvod-instance"};
};

// A transcription row with one segment per span, written behind the instance's back.
std::int64_t plant_transcription(sqlite::Connection& connection,
                                 std::vector<std::pair<double, double>> spans) {
    ok(connection.execute("INSERT INTO transcriptions(device_id) VALUES (0)"));
    // Must be read before the segments go in, because their inserts on the same connection move
    // last_insert_rowid on.
    const std::int64_t id = connection.last_insert_rowid();
    for (const auto& [start, end] : spans) {
        // The span is written both as local and as global time, so tests can reason about one pair
        // of numbers. An empty span list skips the loop and leaves a transcription without
        // segments.
        ok(
            connection.execute("INSERT INTO segments(transcription_id, text, start, end, "
                               "global_start, global_end) VALUES (?, 'x', ?, ?, ?, ?)",
                               id, start, end, start, end));
    }
    return id;
}

TEST_F(TranscriptInstanceTest, NewFileHasTheWholeSchemaInWalMode) {
    TranscriptInstance instance = ok(TranscriptInstance::create(file()));
    EXPECT_EQ(instance.db_path(), file());
    sqlite::Connection connection = raw();
    EXPECT_EQ(ok(sqlite::user_version(connection)), 4);
    // The list is exact, so a new table has to be added here. An AUTOINCREMENT column would also
    // break it, since SQLite then creates its own sqlite_sequence table.
    EXPECT_EQ(
        column_texts(connection,
                     "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name"),
        (std::vector<std::string>{"device_info", "segment_texts", "segments", "speaker_embeddings",
                                  "speaker_probabilities", "speakers", "transcript_summary",
                                  "transcription_texts", "transcriptions"}));
    // The name filter keeps out the sqlite_autoindex entries that SQLite makes itself for UNIQUE
    // and PRIMARY KEY constraints.
    EXPECT_EQ(column_texts(connection,
                           "SELECT name FROM sqlite_master WHERE type = 'index' AND "
                           "name LIKE 'idx_%' ORDER BY name"),
              (std::vector<std::string>{
                  "idx_segment_texts_segment_type_lang", "idx_segments_transcription_start",
                  "idx_speaker_probabilities_transcription", "idx_transcription_texts_type_lang"}));
    // WAL mode is recorded in the database file, which is why a connection that never asked for it
    // still reports it.
    EXPECT_EQ(column_texts(connection, "PRAGMA journal_mode"), std::vector<std::string>{"wal"});
    EXPECT_EQ(column_texts(connection, "SELECT name FROM pragma_table_info('device_info')").back(),
              "source_path");
}

TEST_F(TranscriptInstanceTest, VersionTwoFileGetsTheLaterMigrationsKeepingItsRows) {
    { TranscriptInstance instance = ok(TranscriptInstance::create(file())); }
    {
        // Back to version 2: the two added columns gone, one row of each table that has one.
        sqlite::Connection connection = raw();
        // Both columns have to go along with the version number: adding a column that is still
        // there would fail as a duplicate. The rows are inserted so that the upgrade has data to
        // keep.
        ok(
            connection.execute_batch("ALTER TABLE transcriptions DROP COLUMN lang;"
                                     "ALTER TABLE device_info DROP COLUMN source_path;"
                                     "INSERT INTO transcriptions(device_id) VALUES (3);"
                                     "INSERT INTO device_info(name, is_default, device_type) "
                                     "VALUES ('mic', 1, 'Microphone');"
                                     "PRAGMA user_version = 2;"));
    }
    TranscriptInstance instance = ok(TranscriptInstance::create(file()));
    // The planted row is the first in an empty table and so has id 1. Its lang was never written,
    // and the added column reads as nullopt rather than as some default language.
    const TranscriptDataV1 kept = ok(instance.get_transcription(1));
    EXPECT_EQ(kept.device_id, 3);
    EXPECT_EQ(kept.lang, std::nullopt);
    EXPECT_EQ(ok(instance.get_audio_device_names()), std::vector<std::string>{"mic"});
    sqlite::Connection connection = raw();
    EXPECT_EQ(ok(sqlite::user_version(connection)), 4);
    sqlite::Statement path = ok(connection.prepare("SELECT source_path FROM device_info"));
    ASSERT_TRUE(ok(path.step()));
    EXPECT_TRUE(path.is_null(0));
}

// Files of version 4 written before the read indexes existed get them when opened, and keep the
// version earlier programs open.
TEST_F(TranscriptInstanceTest, AVersionFourFileGetsTheReadIndexesKeepingItsVersion) {
    { TranscriptInstance instance = ok(TranscriptInstance::create(file())); }
    // The version stays at 4 here, so the indexes can't depend on a version step to come back:
    // opening has to create them when they are absent.
    ok(
        raw().execute_batch("DROP INDEX idx_segments_transcription_start;"
                            "DROP INDEX idx_speaker_probabilities_transcription;"));
    { TranscriptInstance instance = ok(TranscriptInstance::create(file())); }
    sqlite::Connection connection = raw();
    EXPECT_EQ(ok(sqlite::user_version(connection)), 4);
    // SQLite keeps the text of a CREATE INDEX statement from the index name onwards as it was
    // written, line breaks included. Even a change of layout in the schema's SQL therefore shows
    // up here.
    EXPECT_EQ(
        column_texts(connection,
                     "SELECT sql FROM sqlite_master WHERE name IN "
                     "('idx_segments_transcription_start', "
                     "'idx_speaker_probabilities_transcription') ORDER BY name"),
        (std::vector<std::string>{"CREATE INDEX idx_segments_transcription_start\n    ON segments "
                                  "(transcription_id, start)",
                                  "CREATE INDEX idx_speaker_probabilities_transcription\n    ON "
                                  "speaker_probabilities (transcription_id)"}));
}

TEST_F(TranscriptInstanceTest, NewerFileIsRefusedUnchanged) {
    {
        // The raw connection creates the file, so nothing of the instance's own schema is in it
        // yet. Version 5 is one above the 4 that a new file gets.
        sqlite::Connection connection = raw();
        ok(
            connection.execute_batch("CREATE TABLE later (x INTEGER); INSERT INTO later VALUES (7);"
                                     "PRAGMA user_version = 5;"));
    }
    Result<TranscriptInstance> refused = TranscriptInstance::create(file());
    ASSERT_FALSE(refused);
    EXPECT_TRUE(root_is(refused.error(), EngineError::Kind::SaveDataNewerVersion));
    sqlite::Connection connection = raw();
    EXPECT_EQ(ok(sqlite::user_version(connection)), 5);
    // Finding just this table shows that the refusal came before any schema table was written, and
    // the version check above shows that the number wasn't lowered.
    EXPECT_EQ(column_texts(connection, "SELECT name FROM sqlite_master WHERE type = 'table'"),
              std::vector<std::string>{"later"});
}

// A row another program wrote with NULL in a column the readers need after a text column: the
// read fails with the column's error, and (under the sanitizers) frees the text it had read.
TEST_F(TranscriptInstanceTest, ARowWithANullAfterItsTextFailsTheRead) {
    // The readers return different types, so the lambdas drop the value and pass on success or
    // error alone. They capture nothing and so convert to a plain function pointer; the return
    // type is spelled out because it can't be deduced from an empty braced list.
    struct Case {
        const char* row;
        Result<void> (*read)(TranscriptInstance&);
    };
    // The texts are too long for the string's inline buffer, which forces a heap allocation that a
    // leak checker can see. The INSERTs name no columns, so they depend on the number and order of
    // columns in both tables.
    const Case cases[] = {
        {"INSERT INTO transcript_summary VALUES (1, 0, 'a summary text longer than SSO', 0, 1, "
         "NULL)",
         [](TranscriptInstance& i) -> Result<void> {
             (void)RZ_TRY(i.get_all_transcript_summaries());
             return {};
         }},
        {"INSERT INTO speakers VALUES (0, 'a speaker name longer than SSO', 0, NULL)",
         [](TranscriptInstance& i) -> Result<void> {
             (void)RZ_TRY(i.get_all_speakers());
             return {};
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row);
        // Starts the case on a new file. The connections of the previous round are closed by now,
        // as they lived in the loop body or in temporaries.
        std::filesystem::remove(file());
        ok(TranscriptInstance::create(file()));
        ok(raw().execute_batch(c.row));
        // Opening must still succeed with the bad row present; the failure belongs to the read
        // that follows.
        TranscriptInstance instance = ok(TranscriptInstance::create(file()));
        Result<void> read = c.read(instance);
        ASSERT_FALSE(read);
        EXPECT_NE(read.error().to_string().find("Invalid column type Null"), std::string::npos)
            << read.error().to_string();
    }
}

TEST_F(TranscriptInstanceTest, OnlyExactHdbscanChoosesTheOnlineSeparator) {
    struct Case {
        const char* value;
        bool online;
    };
    // A null value stands for the variable being unset. The lower-case entry shows that the
    // comparison is case-sensitive, and a value that doesn't match falls to the same separator as
    // no value.
    for (const Case& c : {Case{"HDBSCAN", true}, Case{"hdbscan", false}, Case{"VB-HMM", false},
                          Case{nullptr, false}}) {
        if (c.value == nullptr) {
            ::unsetenv("RAZUVOD_SPK_CLUSTERING");
        } else {
            ::setenv("RAZUVOD_SPK_CLUSTERING", c.value, 1);
        }
        // Created after the environment is set, so the instance sees this round's value at
        // whatever point it looks.
        TranscriptInstance instance = ok(TranscriptInstance::new_in_memory());
        SpeakerSeparator* separator = &instance.speaker_separator();
        // The cast is done on a pointer because a failed cast then gives null, where a cast on a
        // reference would throw. Checking both types shows that the other separator really was
        // built, not merely that the first was not.
        EXPECT_EQ(dynamic_cast<OnlineSpeakerSeparator*>(separator) != nullptr, c.online)
            << (c.value ? c.value : "unset");
        EXPECT_EQ(dynamic_cast<VbHmmSeparator*>(separator) != nullptr, !c.online)
            << (c.value ? c.value : "unset");
    }
}

TEST_F(TranscriptInstanceTest, ReadsOrderAndSkipTranscriptionsWithoutSegments) {
    TranscriptInstance instance = ok(TranscriptInstance::create(file()));
    sqlite::Connection connection = raw();
    // The four rows get ids 1 to 4 with earliest starts 5.0, none, 2.0 and 1.0. The last has its
    // later segment inserted first, so that segment id order and start order differ.
    plant_transcription(connection, {{5.0, 6.0}});
    const std::int64_t empty = plant_transcription(connection, {});
    plant_transcription(connection, {{2.0, 3.0}});
    plant_transcription(connection, {{9.0, 9.5}, {1.0, 1.5}});
    ok(connection.execute("UPDATE transcriptions SET lang = 'xx' WHERE id = 1"));
    ok(connection.execute("UPDATE transcriptions SET lang = 'ja' WHERE id = 3"));

    std::vector<std::int64_t> ids;
    for (const TranscriptDataV1& data : ok(instance.get_all_transcriptions())) {
        ids.push_back(data.id);
    }
    // Follows the earliest starts 1.0, 2.0 and 5.0, not the order of insertion. Id 2 has no
    // segments and is left out.
    EXPECT_EQ(ids, (std::vector<std::int64_t>{4, 3, 1}));
    ids.clear();
    for (const TranscriptDataV1& data : ok(instance.get_transcriptions_after_target_id(3))) {
        ids.push_back(data.id);
    }
    // The target id itself is part of the result, despite the "after" in the method's name.
    EXPECT_EQ(ids, (std::vector<std::int64_t>{4, 3}));

    // Asking for one transcription by id does return it without segments, unlike the list reads;
    // an id that doesn't exist is an error, as with 99 below.
    EXPECT_TRUE(ok(instance.get_transcription(empty)).transcript.empty());
    // A code that isn't recognised reads as Unknown, which is distinct from the nullopt of a NULL
    // column.
    EXPECT_EQ(ok(instance.get_transcription(1)).lang, Language::Unknown);
    EXPECT_EQ(ok(instance.get_transcription(3)).lang, Language::Japanese);
    // get_transcription orders segments by id, get_segments by start.
    EXPECT_EQ(ok(instance.get_transcription(4)).transcript.front().global_start, 9.0);
    EXPECT_EQ(ok(instance.get_segments(4)).front().global_start, 1.0);
    EXPECT_FALSE(instance.get_transcription(99));

    // The counts include the transcription without segments: 4 rows, and 1 + 0 + 1 + 2 = 4
    // segments. The duration is the largest end time, 9.5, not the 3.0 that the spans add up to.
    const TranscriptStatistics statistics = ok(instance.get_statistics());
    EXPECT_EQ(statistics.transcription_count, 4);
    EXPECT_EQ(statistics.segment_count, 4);
    EXPECT_EQ(statistics.duration_seconds, 9.5);
    EXPECT_GT(statistics.file_size_bytes, 0u);
}

TEST_F(TranscriptInstanceTest, DurationOfAnEmptySessionIsZero) {
    TranscriptInstance instance = ok(TranscriptInstance::new_in_memory());
    // Returned as a plain double, so there is no error to tell an empty session by: it has to come
    // out as 0.0. The file size is likewise 0 for a database held in memory.
    EXPECT_EQ(instance.get_duration_seconds(), 0.0);
    EXPECT_EQ(ok(instance.get_statistics()).file_size_bytes, 0u);
}

// Sets just the times the merge cases vary, with one segment per transcription, so a merged
// result's segment count tells how many inputs went into it.
TranscriptDataV1 spanning(std::int64_t id, double start, double end) {
    return TranscriptDataV1{.id = id,
                            .transcript = {SegmentV1{.global_start = start, .global_end = end}}};
}

TEST(MergeShortAudioTranscriptions, JoinsShortFragmentsAcrossSmallGaps) {
    struct Case {
        const char* name;
        std::vector<TranscriptDataV1> input;
        std::vector<std::size_t> segments_per_output;
    };
    // A fragment joins the one before it if it is shorter than 0.9 seconds and starts at most 2.0
    // after that one's end. An overlap counts as a small gap: 2.5 - 3.0 = -0.5. A short first
    // entry isn't pulled into a longer one after it. In the chain the gap is taken from the end of
    // what was merged last: 7.5 - 5.5 = 2.0 joins, although 7.5 lies 4.5 after the first entry's
    // end.
    const std::vector<Case> cases = {
        {"gap 0.5", {spanning(1, 0.0, 3.0), spanning(2, 3.5, 3.9)}, {2}},
        {"gap exactly 2.0", {spanning(1, 0.0, 3.0), spanning(2, 5.0, 5.8)}, {2}},
        {"gap 2.1", {spanning(1, 0.0, 3.0), spanning(2, 5.1, 5.8)}, {1, 1}},
        {"span exactly 0.9", {spanning(1, 0.0, 3.0), spanning(2, 3.5, 4.4)}, {1, 1}},
        {"overlap", {spanning(1, 0.0, 3.0), spanning(2, 2.5, 2.9)}, {2}},
        {"short first", {spanning(1, 0.0, 0.5), spanning(2, 0.6, 3.0)}, {1, 1}},
        {"chain", {spanning(1, 0.0, 3.0), spanning(2, 5.0, 5.5), spanning(3, 7.5, 8.0)}, {3}},
        {"one", {spanning(1, 0.0, 0.1)}, {1}},
    };
    for (const Case& c : cases) {
        const std::vector<TranscriptDataV1> merged = merge_short_audio_transcriptions(c.input);
        std::vector<std::size_t> counts;
        for (const TranscriptDataV1& data : merged) {
            counts.push_back(data.transcript.size());
        }
        EXPECT_EQ(counts, c.segments_per_output) << c.name;
        // The merged transcription keeps the id of its first part. front() needs a non-empty
        // result, which holds because no case has empty input.
        EXPECT_EQ(merged.front().id, 1) << c.name;
    }
}

TEST_F(TranscriptInstanceTest, SummaryIdsContinueAfterTheHighestRow) {
    TranscriptInstance instance = ok(TranscriptInstance::new_in_memory());
    // The id given by the caller is ignored: the table is empty, so the row gets 1 and not 40.
    EXPECT_EQ(ok(instance.add_transcript_summary({.id = 40, .summary = "a"})), 1);
    EXPECT_EQ(ok(instance.add_transcript_summary({.summary = "b"})), 2);
    ok(instance.connection().execute("DELETE FROM transcript_summary WHERE id = 2"));
    // Numbering goes by the rows that exist, so the id of a deleted last row is used again: with 2
    // gone the highest is 1, and the next is 2.
    EXPECT_EQ(ok(instance.add_transcript_summary({.summary = "c"})), 2);
}

TEST_F(TranscriptInstanceTest, UpsertErrorsNameTheMissingRow) {
    TranscriptInstance instance = ok(TranscriptInstance::new_in_memory());
    // An explicit id means updating that row. It isn't created when missing, and the error text
    // carries table and id.
    Result<std::int64_t> unknown = instance.upsert_transcript_summary(42, "x", 1, false);
    ASSERT_FALSE(unknown);
    ASSERT_TRUE(root_is(unknown.error(), EngineError::Kind::NotFound));
    EXPECT_EQ(unknown.error().to_string().find("transcript_summary:42") != std::string::npos, true);
    // Without an id, a non-final summary has no row it could refer to, so this fails too; a final
    // one is accepted without an id, as the next test shows.
    Result<std::int64_t> intermediate = instance.upsert_transcript_summary({}, "x", 1, false);
    ASSERT_FALSE(intermediate);
    EXPECT_TRUE(root_is(intermediate.error(), EngineError::Kind::NotFound));
    EXPECT_TRUE(ok(instance.get_all_transcript_summaries()).empty());
}

TEST_F(TranscriptInstanceTest, TwoFinalSavesLeaveOneFinalRow) {
    TranscriptInstance instance = ok(TranscriptInstance::new_in_memory());
    ok(instance.add_transcript_summary({.summary = "part", .global_end = 3.0}));
    // A stray second final row, as an interrupted older save could leave.
    ok(instance.add_transcript_summary({.summary = "old", .is_final = true}));
    ok(instance.add_transcript_summary({.summary = "older", .global_end = 5.0, .is_final = true}));
    // Ids are now 1 for the part and 2 and 3 for the final rows. The save reuses row 3 and removes
    // row 2, leaving the non-final row alone.
    const std::int64_t first = ok(instance.save_final_transcript_summary("one", 10));
    const std::int64_t second = ok(instance.upsert_transcript_summary({}, "two", 20, true));
    EXPECT_EQ(first, 3);
    EXPECT_EQ(second, first);
    const std::vector<TranscriptSummaryV1> all = ok(instance.get_all_transcript_summaries());
    ASSERT_EQ(all.size(), 2u);
    // The whole row is compared because a save replaces more than the text: the global_end of 5.0
    // that row 3 started with is back to 0.0.
    EXPECT_EQ(all[1], (TranscriptSummaryV1{.id = 3,
                                           .time = 20,
                                           .summary = "two",
                                           .global_start = 0.0,
                                           .global_end = 0.0,
                                           .is_final = true}));
}

TEST_F(TranscriptInstanceTest, ReplacingByFinalityRenumbersAfterTheRemainingRows) {
    TranscriptInstance instance = ok(TranscriptInstance::new_in_memory());
    ok(instance.add_transcript_summary({.summary = "part"}));
    ok(instance.save_final_transcript_summary("final", 5));
    // The flag picks which rows are replaced and also what the new ones become, so the is_final
    // and the id 9 given in the first entry are both overridden. Row 1 goes, the final row 2
    // stays, and the new rows follow it as 3 and 4.
    const std::vector<TranscriptSummaryV1> stored =
        ok(instance.replace_transcript_summaries_by_finality(
            false, {{.id = 9, .summary = "x", .is_final = true}, {.summary = "y"}}));
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[0].id, 3);
    EXPECT_EQ(stored[1].id, 4);
    EXPECT_FALSE(stored[0].is_final);
    EXPECT_EQ(ok(instance.get_all_transcript_summaries()).size(), 3u);

    // A failing insert leaves the table as it was.
    ok(instance.connection().execute_batch(
        "CREATE TRIGGER refuse BEFORE INSERT ON transcript_summary WHEN NEW.summary = 'bad' "
        "BEGIN SELECT RAISE(ABORT, 'refused'); END;"));
    // RAISE(ABORT) undoes just the failing INSERT, so the replacement has to run as one
    // transaction for the old non-final rows to survive as well.
    EXPECT_FALSE(instance.replace_transcript_summaries_by_finality(false, {{.summary = "bad"}}));
    EXPECT_EQ(ok(instance.get_all_transcript_summaries()).size(), 3u);
}

TEST_F(TranscriptInstanceTest, LatestTextVariantsTieWithinOneSecond) {
    TranscriptInstance instance = ok(TranscriptInstance::new_in_memory());
    sqlite::Connection& connection = instance.connection();
    plant_transcription(connection, {{0.0, 1.0}});
    plant_transcription(connection, {{2.0, 3.0}});
    const auto add = [&](std::int64_t id, TextVariantType type, Language lang, const char* text) {
        ok(instance.add_transcription_text_variant(
            id, {.variant_type = type, .lang = lang, .text = text, .model_name = "m"}));
    };
    add(1, TextVariantType::Proofread, Language::Japanese, "old");
    // Moves the one row present so far ten seconds back, well outside the second in which the next
    // two count as latest.
    ok(connection.execute("UPDATE transcription_texts SET created_at = created_at - 10"));
    add(1, TextVariantType::Proofread, Language::Japanese, "a");
    add(1, TextVariantType::Proofread, Language::Japanese, "b");
    // Times are whole seconds: the two rows share one whichever second each was written in.
    ok(connection.execute(
        "UPDATE transcription_texts SET created_at = (SELECT MAX(created_at) FROM "
        "transcription_texts WHERE text IN ('a', 'b')) WHERE text IN ('a', 'b')"));
    // A different type on another transcription, which the Proofread query below must leave out.
    add(2, TextVariantType::Translate, Language::English, "t");

    std::vector<std::string> texts;
    for (const auto& [id, variant] :
         ok(instance.get_all_transcription_text_variants_latest(TextVariantType::Proofread))) {
        EXPECT_EQ(id, 1);
        EXPECT_EQ(variant.variant_type, TextVariantType::Proofread);
        EXPECT_EQ(variant.model_name, "m");
        texts.push_back(variant.text);
    }
    // Both tied rows come back, and their order is not part of what is checked, so they are sorted
    // before comparing.
    std::sort(texts.begin(), texts.end());
    EXPECT_EQ(texts, (std::vector<std::string>{"a", "b"}));
    // This variant of the query takes the language as its code and returns id and text alone. A
    // language without a row gives an empty list, with no fall back to the English text.
    EXPECT_EQ(ok(instance.get_all_transcription_text_variants_by_lang_latest(
                  TextVariantType::Translate, "en")),
              (std::vector<std::pair<std::int64_t, std::string>>{{2, "t"}}));
    EXPECT_TRUE(ok(instance.get_all_transcription_text_variants_by_lang_latest(
                       TextVariantType::Translate, "ja"))
                    .empty());

    ok(instance.add_segment_text_variant(1, {.variant_type = TextVariantType::Manual,
                                             .lang = Language::Japanese,
                                             .text = "s",
                                             .quality = 0.5f}));
    sqlite::Statement row =
        ok(connection.prepare("SELECT type, lang, quality FROM segment_texts WHERE text = 's'"));
    ok(row.step_to_row());
    EXPECT_EQ(ok(row.text_at(0)), "manual");
    EXPECT_EQ(ok(row.text_at(1)), "ja");
    // 0.5 is exact in binary, so the value survives the way from float to the database's double
    // and can be compared with equality. A value such as 0.1f would not match 0.1.
    EXPECT_EQ(ok(row.double_at(2)), 0.5);
}

TEST_F(TranscriptInstanceTest, DevicesAreAddressedByPosition) {
    TranscriptInstance instance = ok(TranscriptInstance::new_in_memory());
    ok(instance.add_audio_device_info(
        {.name = "mic", .is_default = true, .device_type = AudioDeviceType::Microphone}));
    // A device that exists but has no path yields an empty optional, while a position past the end
    // is an error. Positions count from 0, so 1 is already out of range with one device.
    EXPECT_EQ(ok(instance.get_audio_device_source_path(0)), std::nullopt);
    EXPECT_TRUE(root_is(instance.get_audio_device_source_path(1).error(),
                        EngineError::Kind::NoDeviceFound));
    EXPECT_TRUE(root_is(instance.set_audio_device_source_path(1, "/x").error(),
                        EngineError::Kind::NoDeviceFound));
    // 2^63 is one more than the largest signed 64-bit integer, which is SQLite's integer range, so
    // it is rejected as a parameter instead of being looked up as a position.
    EXPECT_TRUE(root_is(instance.get_audio_device_source_path(std::uint64_t{1} << 63).error(),
                        EngineError::Kind::InvalidParameter));
    // The byte 0xFF can't occur in valid UTF-8. It is replaced by U+FFFD on the way, so a path
    // that isn't valid UTF-8 does not read back as the same path.
    ok(instance.set_audio_device_source_path(0, std::string("/rec/a\xFF.wav")));
    EXPECT_EQ(ok(instance.get_audio_device_source_path(0)),
              std::filesystem::path("/rec/a\uFFFD.wav"));

    // Inserted by hand to get the type text 'Loopback' into the table; it reads back as Speaker.
    ok(instance.connection().execute(
        "INSERT INTO device_info(name, is_default, device_type) VALUES ('lo', 0, 'Loopback')"));
    EXPECT_EQ(ok(instance.get_audio_devices()),
              (std::vector<AudioDeviceInfo>{
                  {.name = "mic", .is_default = true, .device_type = AudioDeviceType::Microphone},
                  {.name = "lo", .is_default = false, .device_type = AudioDeviceType::Speaker}}));
    EXPECT_EQ(ok(instance.get_statistics()).device_count, 2u);
}

}  // namespace
}  // namespace razuvod::engine
