// Reading every transcription of a session against the per-transcription reads it replaced:
// sessions of several shapes, compared record by record.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "sqlite/connection.hpp"
#include "sqlite/statement.hpp"
#include "testing/ok.hpp"
#include "testing/temp_dir.hpp"
#include "transcript_data/instance/transcript_instance.hpp"

namespace razuvod::engine {
namespace {

using razuvod::test_support::ok;

// The reference: the transcription rows in the reader's order, then one query for the segments
// and one for the candidates of each transcription, on the tables without the read indexes (as
// in a file no program of this version opened yet), which go in a transaction rolled back after.
std::vector<TranscriptDataV1> read_row_by_row(sqlite::Connection& connection,
                                              std::optional<std::int64_t> from_id) {
    // SQLite does not nest BEGIN, so the connection must have no transaction open when this is
    // called. The indexes go before the queries below are prepared, so none of those can be
    // planned around them.
    ok(
        connection.execute_batch("BEGIN; DROP INDEX idx_segments_transcription_start; "
                                 "DROP INDEX idx_speaker_probabilities_transcription;"));
    // The inner join leaves out a transcription that has no segment. Rows come by their earliest
    // segment, not by id, and ORDER BY names nothing to settle equal starts. The filter is on the
    // id and includes from_id itself.
    sqlite::Statement rows = ok(connection.prepare(
        std::string("SELECT transcriptions.id, transcriptions.embedding_id, "
                    "transcriptions.device_id, transcriptions.lang, MIN(segments.global_start) "
                    "AS min_global_start FROM transcriptions JOIN segments ON transcriptions.id "
                    "= segments.transcription_id ") +
        (from_id ? "WHERE transcriptions.id >= ? " : "") +
        "GROUP BY transcriptions.id ORDER BY min_global_start"));
    // Same condition as the WHERE clause above: the placeholder exists only when from_id is given.
    if (from_id) {
        ok(rows.bind(1, *from_id));
    }
    std::vector<TranscriptDataV1> all;
    while (ok(rows.step())) {
        // Columns are read by position: 0 id, 1 embedding_id, 2 device_id, 3 lang. The fifth,
        // min_global_start, serves the sorting alone.
        TranscriptDataV1 data{.id = ok(rows.int64_at(0)), .device_id = ok(rows.int64_at(2))};
        // A NULL column leaves the field as the record was initialised.
        if (!rows.is_null(1)) {
            data.embedding_id = ok(rows.int64_at(1));
        }
        if (!rows.is_null(3)) {
            data.lang = language_from_str(ok(rows.text_at(3)));
        }
        // Ordered by start, the time within the transcription, while the transcriptions themselves
        // are ordered by global_start.
        sqlite::Statement segments =
            ok(connection.prepare("SELECT id, text, start, end, global_start, global_end FROM "
                                  "segments WHERE transcription_id = ? ORDER BY start"));
        ok(segments.bind(1, data.id));
        while (ok(segments.step())) {
            data.transcript.push_back({.id = ok(segments.int64_at(0)),
                                       .text = ok(segments.text_at(1)),
                                       .start = ok(segments.double_at(2)),
                                       .end = ok(segments.double_at(3)),
                                       .global_start = ok(segments.double_at(4)),
                                       .global_end = ok(segments.double_at(5))});
        }
        // Ordered by row id, so candidates keep the order they were stored in, whatever their
        // speaker or probability.
        sqlite::Statement candidates =
            ok(connection.prepare("SELECT speaker_id, prob FROM speaker_probabilities WHERE "
                                  "transcription_id = ? ORDER BY id"));
        ok(candidates.bind(1, data.id));
        while (ok(candidates.step())) {
            data.speaker.push_back(
                {.speaker_id = ok(candidates.int64_at(0)), .prob = ok(candidates.double_at(1))});
        }
        all.push_back(std::move(data));
    }
    // Brings both indexes back: the reader under test has them again, and the DROP INDEX of the
    // next call, which would fail on a missing index, finds them.
    ok(connection.execute_batch("ROLLBACK"));
    return all;
}

// Writes a transcription row and its segments (global start, start) behind the instance.
std::int64_t plant(sqlite::Connection& connection, std::vector<std::pair<double, double>> starts,
                   std::optional<std::string> lang = std::nullopt) {
    ok(connection.execute("INSERT INTO transcriptions(device_id, lang) VALUES (1, ?)", lang));
    // Taken before the segments go in, since each of those inserts changes the last rowid.
    const std::int64_t id = connection.last_insert_rowid();
    for (const auto& [global_start, start] : starts) {
        ok(
            connection.execute("INSERT INTO segments(transcription_id, text, start, end, "
                               "global_start, global_end) VALUES (?, ?, ?, ?, ?, ?)",
                               id, "t" + std::to_string(id) + "@" + std::to_string(start), start,
                               start + 0.5, global_start, global_start + 0.5));
    }
    return id;
}

void candidate(sqlite::Connection& connection, std::int64_t transcription_id,
               std::int64_t speaker_id, double prob) {
    ok(connection.execute(
        "INSERT INTO speaker_probabilities(transcription_id, speaker_id, prob) VALUES (?, ?, ?)",
        transcription_id, speaker_id, prob));
}

// One transcription of two segments over [start, start + 3] in the voice.
TranscriptDataV1 spoken(double start, const std::vector<float>& voice, std::string text) {
    return TranscriptDataV1{
        .device_id = 0,
        .embedding = voice,
        .transcript = {{.text = text,
                        .start = 0.0,
                        .end = 1.5,
                        .global_start = start,
                        .global_end = start + 1.5},
                       {.text = text + "!",
                        .start = 1.5,
                        .end = 3.0,
                        .global_start = start + 1.5,
                        .global_end = start + 3.0}},
    };
}

// Each case fills a new database, through the instance or with SQL behind its back, and both
// readers then go over that same connection. The variable is cleared before any instance exists,
// so the run does not inherit a value from the calling environment.
TEST(TranscriptRead, EveryTranscriptionReadsAsItsRowByRowReading) {
    ::unsetenv("RAZUVOD_SPK_CLUSTERING");
    struct Case {
        const char* shape;
        std::function<void(TranscriptInstance&, sqlite::Connection&)> fill;
    };
    const std::vector<Case> cases = {
        {"no transcriptions", [](TranscriptInstance&, sqlite::Connection&) {}},
        {"transcriptions without segments among others",
         [](TranscriptInstance&, sqlite::Connection& c) {
             // The ids are 1, 2 and 3, and only 2 has a segment. The candidates of 1 and 3 must
             // neither list those transcriptions nor end up under 2.
             plant(c, {});
             const std::int64_t spoken = plant(c, {{4.0, 0.0}});
             plant(c, {});
             candidate(c, 1, 7, 0.5);
             candidate(c, spoken, 2, 1.0);
             candidate(c, 3, 7, 0.5);
         }},
        {"several candidates, stored interleaved",
         [](TranscriptInstance&, sqlite::Connection& c) {
             // a is stored first but starts at 8.0, so b, starting at 2.0, is read first.
             const std::int64_t a = plant(c, {{8.0, 0.0}, {9.0, 1.0}}, "ja");
             const std::int64_t b = plant(c, {{2.0, 0.0}}, "en");
             // Stores b:10, a:9, b:8, a:7. Read back, b has speakers 10, 8 and a has 9, 7; sorting
             // by speaker id would reverse both.
             for (int i = 0; i < 4; ++i) {
                 candidate(c, i % 2 == 0 ? b : a, 10 - i, 0.1 * i);
             }
         }},
        {"segments stored against their start order, equal starts, equal earliest starts",
         [](TranscriptInstance&, sqlite::Connection& c) {
             // Transcriptions 1, 2 and 4 all begin at 3.0 and 3 begins at 6.0, so 3 comes last
             // despite its id. Within the first, the stored starts 2, 0, 1 must read 0, 1, 2.
             plant(c, {{5.0, 2.0}, {3.0, 0.0}, {4.0, 1.0}});
             plant(c, {{3.0, 1.0}, {3.0, 1.0}, {3.0, 0.0}});
             plant(c, {{6.0, 0.0}});
             plant(c, {{3.0, 0.0}});
         }},
        {"rows that belong to no listed transcription",
         [](TranscriptInstance&, sqlite::Connection& c) {
             const std::int64_t listed = plant(c, {{1.0, 0.0}});
             ok(c.execute_batch(
                 "PRAGMA foreign_keys = OFF;"
                 "INSERT INTO segments(transcription_id, text, start, end, global_start, "
                 "global_end) VALUES (NULL, 'none', 0, 1, 0, 1), (99, 'gone', 0, 1, 0, 1), "
                 "('x', 'text id', 0, 1, 0, 1);"
                 "INSERT INTO speaker_probabilities(transcription_id, speaker_id, prob) VALUES "
                 "(NULL, 1, 1.0), (99, 1, 1.0), ('x', 1, 1.0);"
                 "PRAGMA foreign_keys = ON;"));
             candidate(c, listed, 3, 0.25);
         }},
        {"a meeting of two voices with its speakers edited",
         [](TranscriptInstance& instance, sqlite::Connection& c) {
             // The voices fill opposite halves of the vector, so their dot product is 0.
             std::vector<float> a(256, 0.0f);
             std::vector<float> b(256, 0.0f);
             for (std::size_t i = 0; i < 128; ++i) {
                 a[i] = 1.0f;
                 b[i + 128] = 1.0f;
             }
             double at = 0.0;
             // Each line lasts 3 seconds and the next starts 4 seconds after it, which leaves at
             // on 32.0 for the short one.
             for (const std::vector<float>* voice : {&a, &a, &b, &b, &b, &b, &b, &a}) {
                 ok(instance.insert(spoken(at, *voice, "line " + std::to_string(at))));
                 at += 4.0;
             }
             // One segment is left, 0.3 seconds long in global time; its local end stays 1.5.
             TranscriptDataV1 short_one = spoken(at, a, "short");
             short_one.transcript.pop_back();
             short_one.transcript[0].global_end = at + 0.3;
             short_one.lang = Language::Japanese;
             ok(instance.insert(short_one));
             ok(instance.change_speaker(2, 2));
             // Speaker 9 is added before the change that refers to it.
             ok(instance.new_speaker({.id = 9, .name = "guest"}));
             ok(instance.change_speaker(5, 9));
             // A segment added to an earlier transcription after later ones.
             ok(instance.inset_segment(3, {.text = "late",
                                           .start = -1.0,
                                           .end = 0.0,
                                           .global_start = 7.0,
                                           .global_end = 8.0}));
             ok(c.execute("UPDATE segments SET text = 'edited' WHERE id = 4"));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shape);
        // Declared before the instance, so it is destroyed after it and the folder outlives the
        // open database.
        razuvod::test_support::TempDir folder("razuvod-read");
        TranscriptInstance instance =
            ok(TranscriptInstance::create(folder.path() / TRANSCRIPT_DATA_FILE_NAME));
        c.fill(instance, instance.connection());

        const std::vector<TranscriptDataV1> all = ok(instance.get_all_transcriptions());
        EXPECT_EQ(all, read_row_by_row(instance.connection(), std::nullopt));
        // Runs from 0, below the first id, to one past the number of listed transcriptions. With
        // four listed under ids 1 to 4, the last pass asks from 5 and both sides are empty.
        for (std::int64_t from = 0; from <= static_cast<std::int64_t>(all.size()) + 1; ++from) {
            SCOPED_TRACE(from);
            // Despite "after" in the name, the target id itself is expected in the result, as the
            // reference filters with >=.
            EXPECT_EQ(ok(instance.get_transcriptions_after_target_id(from)),
                      read_row_by_row(instance.connection(), from));
        }
    }
}

}  // namespace
}  // namespace razuvod::engine
