/*
 * Checks how a transcript session's record is created, kept by the session manager and converted
 * to and from a row of the history database. The manager tests start, restore and close sessions
 * and look into its session map, while the conversion tests call the two conversions directly, one
 * of them through a real database file. The conversions are not symmetric: tags and priority pass
 * from a row into a record, but not from a record into a row. The tests run in a fixed time zone
 * because default titles show local wall time.
 */
#include "services/session/transcript_session.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "error/engine_error.hpp"
#include "services/session/transcript_session_manager.hpp"
#include "testing/temp_dir.hpp"
#include "testing/time_zone.hpp"
#include "transcript_data/history/transcript_history_database.hpp"

namespace razuvod::engine {
namespace {

using namespace std::chrono_literals;

// "MM-DD/hh:mm" of the local wall time, worked out from the instant and offset.
std::string wall_clock_title(const LocalDateTime& time) {
    // Adding the offset first makes the calendar fields below read as local ones. At 23:30 UTC
    // with an offset of two hours this gives 01:30 on the next day, so the date has to come from
    // the shifted time too.
    const auto local = time.instant + time.utc_offset;
    const auto day = std::chrono::floor<std::chrono::days>(local);
    const std::chrono::year_month_day date(day);
    // Seconds are dropped, not rounded: 09:05:59 gives 09:05.
    const std::chrono::hh_mm_ss clock(std::chrono::floor<std::chrono::minutes>(local - day));
    char text[32];
    std::snprintf(text, sizeof text, "%02u-%02u/%02d:%02d", unsigned(date.month()),
                  unsigned(date.day()), int(clock.hours().count()), int(clock.minutes().count()));
    return text;
}

// Accepts only the 36-character lower-case form with dashes at 8, 13, 18 and 23, the version digit
// 4 at index 14 and one of 8, 9, a or b at index 19. The length is tested first, which keeps the
// two index reads within the string.
bool is_v4_uuid(const std::string& id) {
    if (id.size() != 36 || id[14] != '4' || std::string("89ab").find(id[19]) == std::string::npos) {
        return false;
    }
    for (std::size_t i = 0; i < id.size(); ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        const char c = id[i];
        // Rejects both a missing dash and a dash in the wrong place; the other characters must be
        // lower-case hex digits.
        if (dash != (c == '-') || (!dash && !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))) {
            return false;
        }
    }
    return true;
}

class SessionRecords : public ::testing::Test {
  protected:
    // Berlin is one or two hours ahead of UTC, so a title made from UTC by mistake would not
    // match.
    test_support::ScopedTimeZone zone_{"Europe/Berlin"};
};

// The instants taken before and after bracket the session times, as the manager reads the real
// clock. An empty title asks for the default one. The segment count starts as unknown, not as
// zero, unlike the speaker count.
TEST_F(SessionRecords, StartingMakesARecordWithAFreshIdAndTheDefaultOrGivenTitle) {
    TranscriptSessionManager manager;
    const LocalDateTime before = LocalDateTime::now();
    const std::string untitled = manager.start_session("");
    const std::string titled = manager.start_session("Design review");
    const LocalDateTime after = LocalDateTime::now();

    ASSERT_EQ(manager.sessions.size(), 2u);
    EXPECT_NE(untitled, titled);
    for (const std::string& id : {untitled, titled}) {
        const TranscriptSession& session = manager.sessions.at(id);
        EXPECT_TRUE(is_v4_uuid(id)) << id;
        EXPECT_EQ(session.session_id, id);
        EXPECT_EQ(session.updated_at, session.created_at);
        ASSERT_TRUE(session.started_at.has_value());
        EXPECT_GE(session.created_at.instant, before.instant);
        EXPECT_LE(session.started_at->instant, after.instant);
        EXPECT_EQ(session.speaker_count, 0u);
        EXPECT_EQ(session.segment_count, std::nullopt);
        EXPECT_TRUE(session.participants.empty());
    }
    const TranscriptSession& first = manager.sessions.at(untitled);
    // The title is checked against the helper above as well as default_session_title, so a mistake
    // in that function cannot confirm itself. Both use the record's own creation time, so a minute
    // that turns during the test does no harm.
    EXPECT_EQ(first.title, wall_clock_title(first.created_at));
    EXPECT_EQ(first.title, default_session_title(first.created_at));
    EXPECT_EQ(manager.sessions.at(titled).title, "Design review");
}

// Restoring files the record under its own id, so the renamed copy takes the place of the original
// and the map keeps one entry. Closing hands that record back and removes it, and closing again
// fails with NotFound and names the session.
TEST_F(SessionRecords, ClosingRemovesTheRecordAndRestoringReplacesOneWithTheSameId) {
    TranscriptSessionManager manager;
    const std::string id = manager.start_session("one");

    TranscriptSession changed = manager.sessions.at(id);
    changed.title = "renamed";
    EXPECT_EQ(manager.restore_session(changed), id);
    ASSERT_EQ(manager.sessions.size(), 1u);

    auto closed = manager.close_session(id);
    ASSERT_TRUE(closed) << closed.error().debug_string();
    EXPECT_EQ(*closed, changed);
    EXPECT_TRUE(manager.sessions.empty());

    auto again = manager.close_session(id);
    ASSERT_FALSE(again);
    EXPECT_TRUE(root_is(again.error(), EngineError::Kind::NotFound));
    EXPECT_NE(again.error().debug_string().find("Session " + id), std::string::npos)
        << again.error().debug_string();
}

TEST_F(SessionRecords, AHistoryRowIsMadeFromTheRecord) {
    TranscriptSession session = TranscriptSession::create("weekly");
    session.started_at = LocalDateTime::from_instant(session.created_at.instant + 2s);
    session.finished_at = LocalDateTime::from_instant(session.created_at.instant + 93s);
    // The finish lies 91 s after the start, but the row must show 90: it takes this field and cuts
    // the fraction, and does not subtract the times.
    session.duration = 90s + 999ms;
    session.speaker_count = 3;
    session.device_count = 2;
    session.segment_count = 41;
    session.data_file_path = "/data/sessions/a/transcript_data.db";
    session.internal_session_dir = "/data/sessions/a";
    // The literal is split because a hex escape takes in every hex digit that follows, and the "a"
    // of "audio" is one. The byte 0xFF is not valid UTF-8, so the row carries U+FFFD in its place.
    session.audio_dir_path = std::string(
        "/data/sessions/a/\xff"
        "audio");
    session.session_output_dir = "/home/me/週次";
    session.description = "notes";
    session.participants = {"山田", "Bob"};
    session.file_size_bytes = 8192;
    // Tags and priority are set here only to show that the row does not take them over.
    session.tags = R"(["kept only in the record"])";
    session.priority = 5;

    const LocalDateTime before = LocalDateTime::now();
    const TranscriptHistoryEntry row = TranscriptHistoryEntry::from_session(session);
    EXPECT_EQ(row.session_id, session.session_id);
    EXPECT_EQ(row.title, "weekly");
    EXPECT_EQ(row.created_at, session.created_at);
    EXPECT_EQ(row.started_at, session.started_at);
    EXPECT_EQ(row.finished_at, session.finished_at);
    EXPECT_EQ(row.duration_seconds, 90);  // the fraction dropped
    EXPECT_EQ(row.speaker_count, 3);
    EXPECT_EQ(row.device_count, 2);
    EXPECT_EQ(row.segment_count, 41);
    EXPECT_EQ(row.data_file_path, "/data/sessions/a/transcript_data.db");
    EXPECT_EQ(row.audio_dir_path, "/data/sessions/a/\uFFFDaudio");
    EXPECT_EQ(row.session_output_dir, "/home/me/週次");
    EXPECT_EQ(row.description, "notes");
    EXPECT_EQ(row.participants, R"(["山田","Bob"])");
    EXPECT_EQ(row.file_size_bytes, 8192);
    EXPECT_EQ(row.created_by, std::nullopt);
    EXPECT_EQ(row.tags, std::nullopt);
    EXPECT_EQ(row.priority, 0);
    // The row's updated_at is the time of the conversion, not the session's own value.
    EXPECT_GE(row.updated_at.instant, before.instant);

    session.participants.clear();
    session.duration.reset();
    session.file_size_bytes.reset();
    const TranscriptHistoryEntry sparse = TranscriptHistoryEntry::from_session(session);
    // An empty list of participants becomes a null column, not the text "[]".
    EXPECT_EQ(sparse.participants, std::nullopt);
    EXPECT_EQ(sparse.duration_seconds, std::nullopt);
    EXPECT_EQ(sparse.file_size_bytes, std::nullopt);
}

// A row made from a record has no creator, no tags and priority 0, and update_history writes these
// over the stored values. A caller that wants to keep them has to carry them over from the stored
// row first.
TEST_F(SessionRecords, WritingTheRecordOverItsRowClearsWhatOnlyTheRowKept) {
    test_support::TempDir folder("razuvod-session");
    auto db = TranscriptHistoryDatabase::new_file(folder.path() / HISTORY_DATABASE_FILE_NAME);
    ASSERT_TRUE(db) << db.error().debug_string();
    TranscriptSession session = TranscriptSession::create("weekly");
    session.participants = {"山田", "Bob"};

    TranscriptHistoryEntry row = TranscriptHistoryEntry::from_session(session);
    row.created_by = "someone";
    row.tags = R"(["plan"])";
    row.priority = 3;
    ASSERT_TRUE(db->insert_history(row));
    ASSERT_TRUE(db->update_history(TranscriptHistoryEntry::from_session(session)));

    // The outer value is the query's result, the inner one the row, which may be absent.
    const TranscriptHistoryEntry stored = db->get_history(session.session_id).value().value();
    EXPECT_EQ(stored.created_by, std::nullopt);
    EXPECT_EQ(stored.tags, std::nullopt);
    EXPECT_EQ(stored.priority, 0);
    EXPECT_EQ(stored.get_participants(), (std::vector<std::string>{"山田", "Bob"}));
    EXPECT_EQ(stored.created_at, session.created_at);
}

// A row can hold negative numbers that the record's unsigned fields cannot. A negative duration or
// file size becomes unknown, while negative speaker, device and segment counts become 0.
TEST_F(SessionRecords, ARecordIsMadeFromAHistoryRowWithNegativeValuesClamped) {
    TranscriptHistoryEntry row;
    row.session_id = "id";
    row.title = "restored";
    row.created_at = LocalDateTime::from_instant(std::chrono::sys_days{2026y / 3 / 1} + 9h);
    row.updated_at = LocalDateTime::from_instant(std::chrono::sys_days{2026y / 3 / 2} + 9h);
    row.description = "d";
    row.tags = R"(["t"])";
    row.priority = 4;
    row.created_by = "dropped";
    row.data_file_path = "/data/x.db";
    row.session_output_dir = "/home/me/out";

    // The first five fields go into the row; those from duration on are what the record must then
    // hold.
    struct Case {
        std::optional<std::int64_t> duration_seconds;
        std::int64_t speakers;
        std::optional<std::int64_t> segments;
        std::optional<std::int64_t> file_size;
        std::optional<std::string> participants;
        // expected
        std::optional<std::chrono::nanoseconds> duration;
        std::uint64_t speaker_count;
        std::optional<std::int64_t> segment_count;
        std::optional<std::uint64_t> file_size_bytes;
        std::vector<std::string> names;
    };
    // The rows cover ordinary values, zeros, invalid values and nulls. Zero stays a real zero and
    // does not turn into unknown, and participants that are not JSON give an empty list, not an
    // error.
    const std::vector<Case> cases = {
        {60, 2, 10, 100, R"(["山田","Bob"])", 60s, 2, 10, 100, {"山田", "Bob"}},
        {0, 0, 0, 0, "[]", 0s, 0, 0, 0, {}},
        {-1, -3, -5, -1, "not json", std::nullopt, 0, 0, std::nullopt, {}},
        {std::nullopt,
         1,
         std::nullopt,
         std::nullopt,
         std::nullopt,
         std::nullopt,
         1,
         std::nullopt,
         std::nullopt,
         {}},
    };
    for (const Case& c : cases) {
        TranscriptHistoryEntry entry = row;
        entry.duration_seconds = c.duration_seconds;
        entry.speaker_count = c.speakers;
        // The device count gets the same input as the speaker count, so one expected value serves
        // both.
        entry.device_count = c.speakers;
        entry.segment_count = c.segments;
        entry.file_size_bytes = c.file_size;
        entry.participants = c.participants;
        const TranscriptSession session = TranscriptSession::from_history_entry(entry);
        EXPECT_EQ(session.duration, c.duration);
        EXPECT_EQ(session.speaker_count, c.speaker_count);
        EXPECT_EQ(session.device_count, c.speaker_count);
        EXPECT_EQ(session.segment_count, c.segment_count);
        EXPECT_EQ(session.file_size_bytes, c.file_size_bytes);
        EXPECT_EQ(session.participants, c.names);

        EXPECT_EQ(session.session_id, "id");
        EXPECT_EQ(session.title, "restored");
        EXPECT_EQ(session.created_at, row.created_at);
        EXPECT_EQ(session.updated_at, row.updated_at);
        EXPECT_EQ(session.description, "d");
        EXPECT_EQ(session.tags, R"(["t"])");
        EXPECT_EQ(session.priority, 4);
        EXPECT_EQ(session.data_file_path, std::filesystem::path("/data/x.db"));
        EXPECT_EQ(session.audio_dir_path, std::nullopt);
        EXPECT_EQ(session.session_output_dir, std::filesystem::path("/home/me/out"));
        // Stays empty although the row has a data file path: the folder is not worked out from it.
        EXPECT_EQ(session.internal_session_dir, std::nullopt);
    }
}

}  // namespace
}  // namespace razuvod::engine
